#pragma once
// The sinks of the logger and their set-up:
//   - StdoutLogSink: info and above as log lines on standard output;
//   - LogTracer: holds the last 512 trace messages back and replays them into
//     the file, framed by "--------Trace" and "--------End trace" lines, when
//     a warning or worse arrives, at most once a second, and as a flood of
//     warnings goes on ten at once, then one a minute on average;
//   - FileLogSink: the daily log files "travox_YYYY-MM-DD_hh-mm-ss.log" in the
//     log folder, a new file at the first message after start and after each
//     03:00 local time, the oldest of the program's own log files deleted
//     while the folder holds more than the size limit (4096 MiB): at each
//     rotation and whenever a line would take the folder over it; when only
//     the open file is left, it is cut with a line saying so.
// All sink work runs on the logger's worker thread.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Logger.h"
#include "platform/Clock.h"

class TravoxInstanceConfig;

namespace Penwick {

class StdoutLogSink final : public LogSink {
 public:
  void Write(const char* line, int32_t length) override;
  void WriteMessage(const LogMessage&) override {}
  bool WantsText() override { return true; }
  void Flush() override {}
};

class FileLogSink final : public LogSink {
 public:
  static constexpr int kPathLimit = 254;
  static constexpr int64_t kDayTicks = 864'000'000'000;
  static constexpr int kMaxSweeps = 100;

  // config: where the size limit is read at each rotation (null: 4096 MiB),
  // and whose message list is told when the log cannot be written (a folder
  // or file that cannot be made, a write that fails), once until it can.
  // Touches neither the folder nor any file.
  FileLogSink(TravoxInstanceConfig* config, std::string folder, std::string prefix,
              const platform::Clock& clock = platform::DefaultClock());
  ~FileLogSink() override;

  // Rotates when the clock is past the next rotation time, then appends the
  // line. When no file could be opened, the open is tried again here.
  void Write(const char* line, int32_t length) override;
  void WriteMessage(const LogMessage&) override {}
  bool WantsText() override { return true; }
  void Flush() override;

  // Closes the open file and opens the next one (pruning the folder first).
  void Rotate();
  // Deletes the oldest of the program's log files while the folder, with
  // `room` bytes more, is over its size limit: at most 100 per call, never
  // the file named `keep`. Returns the bytes the log files then hold (-1
  // when the folder cannot be listed).
  int64_t RemoveOldFiles(int64_t room = 0, const char* keep = nullptr);

  // Whether a folder entry is one of this sink's log files
  // ("<prefix>_<date>_<time>.log"). Nothing else is ever deleted.
  bool IsOwnLogFile(const char* name) const;

  const char* path() const { return path_; }
  int64_t nextRotation() const { return nextRotation_; }
  bool HasOpenFile() const { return file_ != nullptr; }
  // The open file was cut at the folder's limit (until the next rotation).
  bool IsCut() const { return cut_; }

  // The first 03:00 local time strictly after `ticks` (100 ns since 1970).
  static int64_t NextRotationTime(const platform::Clock& clock, int64_t ticks);

 private:
  // Room kept for the line that says the file is cut.
  static constexpr int kCutLineRoom = 256;

  int64_t SizeLimitBytes() const;
  void OpenFile(bool quiet);
  void WriteText(const char* text);
  const char* FileName() const;
  // Whether a line of `length` bytes may still be written (pruning the
  // oldest files for it when the folder is full).
  bool RoomFor(int32_t length);
  // Ends the open file with a line saying why; nothing more goes into it.
  void Cut();

  // Says a failure to keep the log on standard error and in the message
  // list; the list hears of it once until the log is written again.
  void Failed(const std::string& text);
  void WriteFailed(int code);

  TravoxInstanceConfig* config_;
  const platform::Clock& clock_;
  int64_t nextRotation_ = 0;
  std::string folder_;
  std::string prefix_;
  std::string basePath_;
  char path_[kPathLimit + 2] = {};
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
  int64_t lastOpenErrorTicks_ = INT64_MIN;
  // Bytes of the program's log files in the folder, the open one included:
  // listed at each rotation and at the limit, counted up by every write.
  int64_t folderBytes_ = 0;
  bool cut_ = false;
  bool midLine_ = false;  // the last text written ended without a newline
  bool failing_ = false;    // the message list was told the log is not kept
  bool unflushed_ = false;  // lines written since the last flush
};

class LogTracer final : public LogSink, public LogSinker {
 public:
  static constexpr int kHistory = 512;

  // limits: how a flood of warnings replays (the logger's line limits).
  explicit LogTracer(const platform::Clock& clock = platform::DefaultClock(),
                     const LineLimits& limits = DefaultLineLimits());

  void Write(const char*, int32_t) override {}
  // Holds trace messages; passes the others on and, after a warning or
  // worse, replays the held ones between two marker lines.
  void WriteMessage(const LogMessage& message) override;
  bool WantsText() override { return false; }
  void Flush() override { FlushSinks(); }

  int32_t held() const { return count_; }

  static constexpr int64_t kReplaySpacing = platform::kTicksPerSecond;

 private:
  // Whether the warning arriving at `now` replays the history.
  bool ReplayDue(int64_t now);

  std::vector<LogMessage> history_;
  LineLimits limits_;
  int64_t lastReplay_ = INT64_MIN;
  int64_t replayCredit_ = 0;  // ticks; a replay costs one summary interval
  int64_t creditSince_ = INT64_MIN;
  int64_t replaysLeftOut_ = 0;  // warnings since the last replay that had none
  int32_t head_ = 0;
  int32_t count_ = 0;
};

// Wires console, tracer and file sink to the logger and enables it. Called
// once, before anything else of the decoder instance.
void SetUpLogSinks(Logger& logger, TravoxInstanceConfig* config, const std::string& logFolder);

}  // namespace Penwick

void SetUpLogSinks(TravoxInstanceConfig& config, const std::string& logFolder);
