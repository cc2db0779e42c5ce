/*
 * Run starts a child process and blocks until it ends or, in the recording runner, stores the
 * arguments under a mutex and returns the preset result.
 */
#include "platform/CommandRunner.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace platform {

CommandResult SpawnCommandRunner::Run(const std::vector<std::string>& argv) {
  CommandResult result;
  if (argv.empty() || argv[0].empty()) {
    result.error = EINVAL;
    return result;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers borrow argv's strings, which must stay unchanged until the spawn returns.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  const bool search = argv[0].find('/') == std::string::npos;
  const int rc = search ? ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ)
                        : ::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ);
  // The spawn calls return the error number itself, not through errno.
  if (rc != 0) {
    result.error = rc;
    return result;
  }
  result.started = true;
  int status = 0;
  pid_t waited;
  // A signal can interrupt the wait; without a retry the child would stay unreaped.
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // Exit code 3 gives 3; a child killed by a signal keeps -1 with started true.
  if (waited == pid && WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  return result;
}

CommandRunner& DefaultCommandRunner() {
  static SpawnCommandRunner runner;
  return runner;
}

CommandResult RecordingCommandRunner::Run(const std::vector<std::string>& argv) {
  std::lock_guard lock(mutex_);
  calls_.push_back(argv);
  return result_;
}

void RecordingCommandRunner::SetResult(const CommandResult& result) {
  std::lock_guard lock(mutex_);
  result_ = result;
}

std::vector<std::vector<std::string>> RecordingCommandRunner::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace platform
