// First start of the decoder: banner, console control, and an orderly end on
// Ctrl-C, Ctrl-Break, console close or system shutdown.
#include <portaudio.h>

#include <atomic>
#include <cstdio>

#include "core/LogSinks.h"
#include "platform/CommandQueue.h"
#include "platform/ConsoleControl.h"
#include "platform/System.h"

int main() {
  platform::ClearUserMessage();

  platform::CommandQueue mainQueue;
  std::atomic<bool> stopRequested{false};
  platform::ConsoleControlWatcher consoleControl;
  // Runs on the watcher thread: report, ask for the stop, wake the main loop.
  const bool consoleHandled = consoleControl.Start([&](platform::ConsoleEvent) {
    std::printf("Received interrupt signal, shutting down\n");
    std::fflush(stdout);
    stopRequested.store(true, std::memory_order_release);
    mainQueue.PostWake();
  });
  if (!consoleHandled) {
    std::perror("Console control handling could not be installed");
  }

  std::printf("This is Travox 4.2.010.11 BETA013/build d5dc9622.\n");
  std::printf("%s\n\n", Pa_GetVersionText());
  std::fflush(stdout);
  Penwick::ProcessLogging logging;
  Penwick::Log(Penwick::kLogInfo, "This is Travox 4.2.010.11 BETA013/build d5dc9622.");

  mainQueue.Run(stopRequested);
  Penwick::Log(Penwick::kLogInfo, "Travox stopping.");

  consoleControl.Stop();
  return 0;
}
