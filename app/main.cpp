// First start of the decoder: banner, console control, logging, and an
// orderly end on Ctrl-C, Ctrl-Break, console close or system shutdown.
#include <portaudio.h>

#include <atomic>
#include <cstdio>

#include "core/CrashReport.h"
#include "core/LogSinks.h"
#include "platform/CommandQueue.h"
#include "platform/ConsoleControl.h"
#include "platform/System.h"

int main() {
  platform::ClearUserMessage();
  InstallCrashReporter();
  // The logger comes first so that the console handler can log; it prints
  // nothing until it is given something to log.
  Penwick::ProcessLogging logging;

  platform::CommandQueue mainQueue;
  std::atomic<bool> stopRequested{false};
  platform::ConsoleControlWatcher consoleControl;
  // Runs on the watcher thread: report, ask for the stop, wake the main loop.
  const bool consoleHandled = consoleControl.Start([&](platform::ConsoleEvent) {
    Penwick::Log(Penwick::kLogInfo, "Received interrupt signal, shutting down");
    stopRequested.store(true, std::memory_order_release);
    mainQueue.PostWake();
  });
  if (!consoleHandled) {
    std::perror("Console control handling could not be installed");
  }

  std::printf("This is Travox 4.2.010.11 BETA013/build d5dc9622.\n");
  std::printf("%s\n\n", Pa_GetVersionText());
  std::fflush(stdout);
  Penwick::Log(Penwick::kLogInfo, "This is Travox 4.2.010.11 BETA013/build d5dc9622.");

  mainQueue.Run(stopRequested);
  Penwick::Log(Penwick::kLogInfo, "Travox stopping.");

  consoleControl.Stop();
  return 0;
}
