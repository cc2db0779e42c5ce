/*
 * Builds the settings, log and user paths in fixed-size buffers from the profile folder, the
 * machine-wide folder and the executable's path. The order in ResolveFrom matters: the product
 * name comes before the .ini names, then the machine-wide file may redirect the user settings
 * file, and the log folder is derived last from whichever file name resulted. Overlong text is cut
 * without a report.
 */
#include "core/SettingsPaths.h"

#include <cstdio>
#include <cstring>

#include "platform/Folders.h"

namespace {

constexpr size_t kNameLimit = 511;

// Appends as much of s as keeps dst (of capacity cap, terminator included)
// within `limit` characters.
void Append(char* dst, size_t limit, const char* s) {
  // dst must already be terminated and limit must be below its capacity, since the terminator may
  // land on dst[limit].
  size_t n = std::strlen(dst);
  while (n < limit && *s != '\0') dst[n++] = *s++;
  dst[n] = '\0';
}

void CopyCut(char* dst, size_t limit, const char* s) {
  dst[0] = '\0';
  Append(dst, limit, s);
}

}  // namespace

bool IsStandardExecutableName(const char* fileName) { return std::strcmp(fileName, "travox_decoder") == 0; }

SettingsPaths& SettingsPaths::operator=(const SettingsPaths& other) {
  if (this == &other) return *this;
  std::memcpy(userSettingsFile, other.userSettingsFile, sizeof userSettingsFile);
  std::memcpy(commonSettingsFile, other.commonSettingsFile, sizeof commonSettingsFile);
  std::memcpy(logFolder, other.logFolder, sizeof logFolder);
  std::memcpy(userFolder, other.userFolder, sizeof userFolder);
  std::memcpy(moduleFileName, other.moduleFileName, sizeof moduleFileName);
  std::memcpy(moduleNameCopy, other.moduleNameCopy, sizeof moduleNameCopy);
  // The product name may point into the record's own module-name copy.
  if (other.productName >= other.moduleNameCopy && other.productName < other.moduleNameCopy + sizeof moduleNameCopy) {
    // Carried over as an offset: for module "/opt/radio" the name sits at 5. A plain pointer copy
    // would dangle once the other record is gone.
    productName = moduleNameCopy + (other.productName - other.moduleNameCopy);
  } else {
    productName = other.productName;
  }
  return *this;
}

SettingsPaths::Sources SettingsPaths::SystemSources() {
  return Sources{platform::UserProfileFolder(), platform::CommonAppDataFolder(), platform::ModuleFileName()};
}

void SettingsPaths::Resolve() { ResolveFrom(SystemSources()); }

void SettingsPaths::ResolveFrom(const Sources& sources) {
  userSettingsFile[0] = commonSettingsFile[0] = logFolder[0] = userFolder[0] = '\0';
  moduleFileName[0] = moduleNameCopy[0] = '\0';
  productName = kFixedProductName;

  // Without a profile both settings files become bare names, relative to the working directory,
  // even where commonAppData is set.
  if (!sources.userProfile.empty()) {
    CopyCut(userSettingsFile, 512, sources.userProfile.c_str());
    Append(userSettingsFile, 512, "/");
    CopyCut(userFolder, 255, sources.userProfile.c_str());
    CopyCut(commonSettingsFile, 512, sources.commonAppData.c_str());
    Append(commonSettingsFile, 512, "/");
  }

  // On Linux an executable has no extension: the whole file name names the
  // product, so that a copy called "Decoder 176.4" keeps its rate in the name.
  const bool haveModule = !sources.moduleFileName.empty() && sources.moduleFileName.size() < 260;
  // A path of 260 characters or more counts as unknown, so a cut file name never becomes the
  // product name.
  if (haveModule) {
    CopyCut(moduleFileName, 260, sources.moduleFileName.c_str());
    CopyCut(moduleNameCopy, 260, moduleFileName);
    const char* name = std::strrchr(moduleNameCopy, '/');
    name = name != nullptr ? name + 1 : moduleNameCopy;
    if (name[0] != '\0' && !IsStandardExecutableName(name)) productName = name;
  }

  Append(userSettingsFile, kNameLimit, productName);
  Append(userSettingsFile, kNameLimit, ".ini");
  Append(commonSettingsFile, kNameLimit, productName);
  Append(commonSettingsFile, kNameLimit, ".ini");
  // Append never shortens, so a folder part that already fills 512 characters is cut to 511 here.
  userSettingsFile[kNameLimit] = '\0';
  commonSettingsFile[kNameLimit] = '\0';

  if (std::FILE* f = std::fopen(commonSettingsFile, "r")) {
    // 520 bytes hold the 9-character key and a path of 511; the last element is for the
    // terminator.
    char text[521];
    size_t n = std::fread(text, 1, 520, f);
    std::fclose(f);
    while (n > 0 && static_cast<signed char>(text[n - 1]) < 32) --n;
    text[n] = '\0';
    static constexpr char kKey[] = "UserPath=";
    constexpr size_t keyLength = sizeof kKey - 1;
    // The key must open the file, with at least two characters after it.
    // "UserPath=/srv/radio/a.ini" gives that settings file, user folder "/srv/radio" and log
    // folder "/srv/radio/a.log". If the path equals the current one, userFolder stays the profile
    // folder.
    if (n >= keyLength + 2 && std::memcmp(text, kKey, keyLength) == 0 &&
        std::strncmp(text + keyLength, userSettingsFile, kNameLimit) != 0) {
      const char* path = text + keyLength;
      CopyCut(userSettingsFile, kNameLimit, path);
      CopyCut(userFolder, 255, path);
      if (char* cut = std::strrchr(userFolder, '/')) *cut = '\0';
    }
  }

  CopyCut(logFolder, kNameLimit, userSettingsFile);
  if (const size_t n = std::strlen(logFolder); n >= 3) std::memcpy(logFolder + n - 3, "log", 3);
}
