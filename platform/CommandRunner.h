#pragma once
// Runs outside programs with fixed argument vectors (the reboot action's
// "sync" then "sudo reboot"), never through a shell, so no text can change
// what runs. Callers hold a CommandRunner& so tests can put a recording
// runner in place and never run the real commands.
#include <mutex>
#include <string>
#include <vector>

namespace platform {

struct CommandResult {
  bool started = false;  // false: the program could not be started (error)
  int exitStatus = -1;   // exit status; -1 when it did not exit normally
  int error = 0;         // errno when not started
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // argv[0] is the program; without a '/' it is looked up in PATH. Waits
  // for the program to end.
  virtual CommandResult Run(const std::vector<std::string>& argv) = 0;
};

// posix_spawn, no shell.
class SpawnCommandRunner final : public CommandRunner {
 public:
  CommandResult Run(const std::vector<std::string>& argv) override;
};

// The runner of the program unless a test installs another one.
CommandRunner& DefaultCommandRunner();

// Test runner: records every argument vector and answers with a set result.
class RecordingCommandRunner final : public CommandRunner {
 public:
  CommandResult Run(const std::vector<std::string>& argv) override;
  void SetResult(const CommandResult& result);
  std::vector<std::vector<std::string>> Calls() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> calls_;
  CommandResult result_{true, 0, 0};
};

}  // namespace platform
