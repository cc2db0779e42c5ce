#pragma once
// Stream-state notify files: on each loss and recovery of the stream an empty
// marker file is created (or truncated) in the user folder, where another
// program can watch for it:
//     event 0, stream lost: "travox_receiving_no_stream.notify"
//     event 1, stream back: "travox_receiving_stream_ok.notify"
// Posting only queues the event code (16 slots); the notifier's own thread
// touches the file system, so the packet-processing and watchdog threads
// never wait on it. Each event has an enable switch in the instance settings.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "core/SettingsPaths.h"

namespace Penwick {
class Logger;
}

class FileEventNotifier {
 public:
  static constexpr int kQueueSlots = 16;
  static constexpr const char* kNoStreamFile = "travox_receiving_no_stream.notify";
  static constexpr const char* kStreamOkFile = "travox_receiving_stream_ok.notify";

  using Resolver = std::function<void(SettingsPaths&)>;

  // switches/notifySwitch: the enable bytes and the indices of the two
  // events' bytes among them (null: every event enabled). The thread starts
  // at once and first resolves the folders with `resolve` (default:
  // SettingsPaths::Resolve).
  FileEventNotifier(Penwick::Logger* logger, const std::atomic<uint8_t>* switches, const int32_t* notifySwitch,
                    Resolver resolve = {});
  ~FileEventNotifier();
  FileEventNotifier(const FileEventNotifier&) = delete;
  FileEventNotifier& operator=(const FileEventNotifier&) = delete;

  // Queues an event when its switch is on. With 15 events still waiting the
  // new one is refused (logged as an error) and the waiting ones are kept.
  void Post(int32_t event);

  // The file path of an event in a user folder ("" for an unknown event),
  // cut at 254 characters.
  static void BuildPath(char (&path)[255], const char* userFolder, int32_t event);

 private:
  void Run();

  Penwick::Logger* logger_;
  const std::atomic<uint8_t>* switches_;
  const int32_t* notifySwitch_;
  Resolver resolve_;
  std::atomic<bool> running_{true};
  std::mutex mutex_;
  std::condition_variable wake_;
  int32_t readIndex_ = 0;
  int32_t writeIndex_ = 0;
  int32_t events_[kQueueSlots] = {};
  SettingsPaths paths_;
  std::thread thread_;
};
