#pragma once
// The folders and file names the program derives from its surroundings at
// start: the user settings file, the machine-wide settings file that can move
// it, the log folder, the user folder and the product name.
//
//     SettingsPaths paths;
//     paths.Resolve();
//     SetUpLogSinks(config, paths.logFolder);
//
// The product name is "Travox_Decoder" for the standard executable name
// (travox_decoder); a copy under another name is its own product, with its
// own settings file and log folder. The log folder is the settings file's
// name with "ini" replaced by "log".
#include <string>

struct SettingsPaths {
  static constexpr char kFixedProductName[] = "Travox_Decoder";

  char userSettingsFile[513] = {};
  char commonSettingsFile[513] = {};
  char logFolder[513] = {};
  char userFolder[256] = {};
  char moduleFileName[261] = {};
  char moduleNameCopy[261] = {};
  const char* productName = nullptr;

  // What Resolve reads from the system; tests give their own.
  struct Sources {
    std::string userProfile;      // empty: not set
    std::string commonAppData;    // machine-wide application-data folder
    std::string moduleFileName;   // empty: could not be read
  };
  static Sources SystemSources();

  // Fills every field; never fails (a missing value gives an empty text or
  // the fixed product name). Reads the machine-wide file's "UserPath=" line.
  void Resolve();
  void ResolveFrom(const Sources& sources);

  SettingsPaths() = default;
  SettingsPaths(const SettingsPaths& other) { *this = other; }
  SettingsPaths& operator=(const SettingsPaths& other);
};

// True for the file names under which the program is installed.
bool IsStandardExecutableName(const char* fileName);
