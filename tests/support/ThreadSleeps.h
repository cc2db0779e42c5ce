#pragma once
// Test support: how often a thread of this process, found by its kernel name
// (comm), went to sleep and was woken, from the kernel's count of its
// voluntary switches, and whether it sleeps now. For threads that should
// sleep until their event comes.
#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

struct ThreadSleeps {
  long wakeUps = -1;  // -1: no thread of that name
  bool asleep = false;
};

inline ThreadSleeps SleepsOf(const std::string& name) {
  const auto read = [](const std::string& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  ThreadSleeps found;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const std::string task = std::string("/proc/self/task/") + e->d_name;
      if (read(task + "/comm") != name + "\n") continue;
      const std::string status = read(task + "/status");
      const std::string key = "\nvoluntary_ctxt_switches:";
      const size_t at = status.find(key);
      if (at != std::string::npos) found.wakeUps = std::atol(status.c_str() + at + key.size());
      found.asleep = status.find("\nState:\tS") != std::string::npos;
    }
    ::closedir(d);
  }
  return found;
}

}  // namespace testsupport
