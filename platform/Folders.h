#pragma once
// Folders and names the program derives from its surroundings.
#include <string>

namespace platform {

// The user's profile folder: USERPROFILE, else HOME, else the working
// directory. No trailing separator.
std::string UserProfileFolder();

// Machine-wide application-data folder (root-owned).
std::string CommonAppDataFolder();

// Full path of the running executable (/proc/self/exe).
std::string ModuleFileName();

inline constexpr char kPathSeparator = '/';

}  // namespace platform
