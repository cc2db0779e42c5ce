/*
 * Turns stream events into empty marker files on a thread of its own, so that a poster never waits
 * on the disk. Post puts an event code into a small ring under the mutex and wakes the thread; Run
 * takes the codes out in order and opens the matching file with the mutex released. The destructor
 * stops and joins the thread, and events still queued at that point are dropped.
 */
#include "core/FileEventNotifier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/ErrorText.h"
#include "core/Logger.h"
#include "platform/CrashGuard.h"

// The thread starts in the body, once every member it uses is initialised. The pointers are kept
// as given, so what they point to must outlive the notifier.
FileEventNotifier::FileEventNotifier(Penwick::Logger* logger, const std::atomic<uint8_t>* switches,
                                     const int32_t* notifySwitch, Resolver resolve)
    : logger_(logger), switches_(switches), notifySwitch_(notifySwitch), resolve_(std::move(resolve)) {
  thread_ = std::thread([this] {
    platform::ThreadActivity activity("Stream-state notify files");
    Run();
  });
}

FileEventNotifier::~FileEventNotifier() {
  {
    std::lock_guard lock(mutex_);
    running_.store(false, std::memory_order_release);
  }
  wake_.notify_all();
  thread_.join();
}

// Codes other than 0 and 1 skip the switch test and are queued; BuildPath later gives them an
// empty path and Run creates nothing for them.
void FileEventNotifier::Post(int32_t event) {
  if ((event == 0 || event == 1) && switches_ != nullptr && notifySwitch_ != nullptr &&
      switches_[notifySwitch_[event]].load(std::memory_order_relaxed) == 0)
    return;
  {
    std::unique_lock lock(mutex_);
    const int32_t next = (writeIndex_ + 1) % kQueueSlots;
    // One slot stays free to tell full from empty: with readIndex_ 0 and writeIndex_ 15, next is 0
    // and the event is refused.
    if (next == readIndex_) {
      // Advancing would make the queue read as empty and lose the waiting
      // events: refuse this one instead.
      lock.unlock();
      if (logger_ != nullptr) logger_->Log(Penwick::kLogError, "Notification execution skipped: too many notifications");
      return;
    }
    events_[writeIndex_] = event;
    writeIndex_ = next;
  }
  wake_.notify_all();
}

void FileEventNotifier::BuildPath(char (&path)[255], const char* userFolder, int32_t event) {
  path[0] = '\0';
  const char* name = event == 0 ? kNoStreamFile : event == 1 ? kStreamOkFile : nullptr;
  if (name == nullptr) return;
  size_t n = 0;
  for (const char* part : {userFolder, "/", name}) {
    while (n < sizeof path - 1 && *part != '\0') path[n++] = *part++;
  }
  path[n] = '\0';
}

void FileEventNotifier::Run() {
  if (resolve_) {
    resolve_(paths_);
  } else {
    paths_.Resolve();
  }
  std::unique_lock lock(mutex_);
  for (;;) {
    // The stop flag is read under the mutex before every wait, so a stop
    // that comes before the first wait is never missed.
    while (readIndex_ == writeIndex_) {
      if (!running_.load(std::memory_order_acquire)) return;
      wake_.wait(lock);
    }
    if (!running_.load(std::memory_order_acquire)) return;
    const int32_t event = events_[readIndex_];
    readIndex_ = (readIndex_ + 1) % kQueueSlots;
    lock.unlock();

    char path[255];
    BuildPath(path, paths_.userFolder, event);
    if (path[0] != '\0') {
      // Never through a symbolic link, and never blocking on a special file.
      const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
      if (fd >= 0) {
        ::close(fd);
      } else if (logger_ != nullptr) {
        logger_->Log(Penwick::kLogWarning, "Cannot create notify file {}: {}", path, ErrnoText(errno));
      }
    }
    if (!running_.load(std::memory_order_acquire)) return;
    lock.lock();
  }
}
