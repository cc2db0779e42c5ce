#pragma once
// The expander of one RDS text template (PS, RT or PTYN): escapes, RT+ tags,
// date and time codes, file includes, the prefix split at the first ':', the
// '/' between the messages of one template and the counts of the '<', '>'
// and '|' markers. Each request expands one message, from `position` to the
// next unescaped '/' or the end of the template.
//
// Threads. The expansion runs on a thread of its own (RunDecodeThread) so
// that the playout thread, which requests messages from inside the RDS
// scheduler, never waits for a file: the pass signals early, before it opens
// a file, and the requester then finds it still busy and keeps the last text
// on air. Everything the requester writes happens before it wakes the
// thread; everything the pass writes happens before it clears `busy`
// (release) and signals `done`.
// The settings side and the requester share the template bookkeeping
// (sourceText, templateText while no request is outstanding, the pending
// flags) under `handOver`: the settings side locks it, the playout thread
// only tries it and, when it is taken, keeps the last text for this turn.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "composite/rds/RdsTextBuffers.h"
#include "composite/rds/RdsTextSource.h"
#include "platform/Clock.h"
#include "platform/Event.h"

namespace Penwick {
class Logger;
}

class DynamicText {
 public:
  static constexpr int kTextSize = 8192;
  static constexpr int kPrefixStorage = 256;
  static constexpr int kMaxIncludes = 8;  // files included as template text per pass

  struct Options {
    const platform::Clock* clock = &platform::DefaultClock();
    Penwick::Logger* logger = nullptr;
    std::string protectedFile;  // never read as an include, nor its .NEW and .bak copies
  };

  DynamicText(bool rtPlusEnabled, const Options& options);
  ~DynamicText();
  DynamicText(const DynamicText&) = delete;
  DynamicText& operator=(const DynamicText&) = delete;

  // Starts the expander thread; false when it cannot be started.
  bool StartThread();
  bool HasThread() const { return thread_.joinable(); }

  // One pass over the template from `position` (on the expander thread, or
  // on the caller's when there is no thread).
  void ExpandPass();

  // Requester side (playout thread, with handOver held): expands the next
  // message, waiting at most waitMs (twice on the very first request). True
  // when the result is ready; false when the pass goes on in the background
  // (requestOutstanding is then set).
  bool Request(int64_t waitMs);
  bool Busy() const { return busy_.load(std::memory_order_acquire); }

  // Settings side: the template text (a single space when empty); it is
  // taken up from the next message on when the template is used up or a
  // reload is due.
  void SetSourceText(const char* text);

  // Template bookkeeping; under handOver once the expander is shared.
  std::mutex handOver;
  char sourceText[kTextSize + 1] = " ";
  char templateText[kTextSize + 1] = " ";
  std::atomic<int32_t> position{0};
  bool isStatic = false;
  bool loadPending = true;
  bool endedAtSlash = false;
  bool requestOutstanding = false;
  bool reloadPending = false;
  bool restartPending = true;
  bool firstRun = true;

  // Results of the last pass.
  char prefixStorage[kPrefixStorage];
  char messageStorage[kTextSize];
  CharBuffer prefix{kPrefixStorage, prefixStorage};
  CharBuffer message{kTextSize, messageStorage};
  int32_t angleCount = 0;
  int32_t barCount = 0;
  bool tagsClosed = false;
  RtPlusTag liveTags[kRtPlusContentTypes];

  const bool rtPlusEnabled;

 private:
  void RunDecodeThread();
  void Escape(int32_t& pos, int32_t& length, int32_t& openType, int32_t& tagStart, int& includes);
  void DateTimeCode(bool time, int32_t& pos, int32_t length);
  // Reads an included file into fileData_; its length, or -1 when refused.
  int32_t ReadInclude(const std::string& name);

  Options options_;
  char workText_[kTextSize + 1] = {};
  char fileData_[kTextSize + 1] = {};
  char mergeText_[2 * kTextSize + 2] = {};
  RtPlusTag pendingTags_[kRtPlusContentTypes];
  std::tm localTime_{};
  bool tagClosedThisPass_ = false;
  bool signalledEarly_ = false;
  std::string lastLoggedPath_;

  std::thread thread_;
  std::atomic<int> threadId_{0};
  int lentPriority_ = 99;
  platform::RtSignal wake_;
  platform::RtSignal done_;
  std::atomic<bool> busy_{false};
  std::atomic<bool> stopRequested_{false};
};
