/*
 * Looks up folders afresh on each call, from the environment, the working directory and procfs,
 * and keeps no state.
 */
#include "platform/Folders.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

namespace {
// The size test keeps the root folder: "/home/" becomes "/home", but "/" stays "/".
std::string WithoutTrailingSeparator(std::string s) {
  while (s.size() > 1 && s.back() == kPathSeparator) s.pop_back();
  return s;
}
}  // namespace

std::string UserProfileFolder() {
  for (const char* name : {"USERPROFILE", "HOME"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && v[0] != '\0') return WithoutTrailingSeparator(v);
  }
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) != nullptr) return WithoutTrailingSeparator(buf);
  return ".";
}

std::string CommonAppDataFolder() { return "/etc/travox"; }

std::string ModuleFileName() {
  char buf[PATH_MAX];
  // readlink writes no terminating zero, so one byte is held back for it.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  buf[n] = '\0';
  return buf;
}

}  // namespace platform
