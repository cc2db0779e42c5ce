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
// Characters. The template is read as every text of the program is (UTF-8,
// or, when it is not UTF-8, Windows-1252 while the texts are converted to
// the RDS character set and each byte as its own code otherwise), each
// included file likewise on its own, and every character, in composed form,
// goes into the message as its code on air (RdsCodeOnAir: the RDS code
// while converting, the "Windows-1252 input" switch and always for the
// PTYN; else its own code): one byte a character, so that the segments and
// the RadioText Plus tags count characters as they go on air.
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
  // Settings side: whether the texts are converted to the RDS character set
  // (on from the start). True when that changed; the template then reads
  // anew and the caller has it taken up.
  bool SetConversion(bool toRds);
  bool converting() const { return toRds_.load(std::memory_order_relaxed); }

  // Template bookkeeping; under handOver once the expander is shared.
  // sourceText is the setting as the expansion reads it, in UTF-8.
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
  // Appends the character at workText_[pos] (the UTF-8 sequence there with
  // the accents that compose with it); returns the bytes it takes.
  int32_t AppendCharacterAt(int32_t pos, int32_t length);
  // Appends included text (already without its control bytes), read as a
  // whole (RdsCodeReader).
  void AppendIncluded(const char* text, int32_t length);
  // The included text in UTF-8 in convertedFile_; returns its length.
  int32_t IncludedAsUtf8(const char* text, int32_t length);
  void DeriveSourceText();  // with handOver held
  // Reads an included file into fileData_; its length, or -1 when refused.
  int32_t ReadInclude(const std::string& name);

  Options options_;
  std::atomic<bool> toRds_{true};
  bool passToRds_ = true;  // the switch as the pass began
  char settingText_[kTextSize + 1] = " ";  // the setting as it was set
  char workText_[kTextSize + 1] = {};
  char fileData_[kTextSize + 1] = {};
  // A Windows-1252 file in UTF-8 takes up to three bytes a character.
  char convertedFile_[3 * kTextSize + 1] = {};
  char mergeText_[4 * kTextSize + 2] = {};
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
