#include "core/LogSinks.h"

#include <fmt/format.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <ctime>

#include "core/ErrorText.h"
#include "core/TravoxInstanceConfig.h"

namespace Penwick {

void StdoutLogSink::Write(const char* line, int32_t) {
  std::fputs(line, stdout);
  std::fflush(stdout);
}

FileLogSink::FileLogSink(TravoxInstanceConfig* config, std::string folder, std::string prefix,
                         const platform::Clock& clock)
    : config_(config),
      clock_(clock),
      folder_(std::move(folder)),
      prefix_(std::move(prefix)),
      basePath_(folder_ + "/" + prefix_) {}

FileLogSink::~FileLogSink() {
  if (file_ != nullptr) std::fclose(file_);
}

int64_t FileLogSink::SizeLimitBytes() const {
  const int64_t mib = config_ != nullptr ? config_->signal.logSizeLimitMiB : 4096;
  return mib * 1'048'576;
}

namespace {

// Seconds since 1970 of a local calendar time, found through the clock's own
// conversion (which knows the zone and its daylight-saving rules).
int64_t LocalToUnix(const platform::Clock& clock, std::tm target) {
  target.tm_isdst = 0;
  const int64_t asUtc = ::timegm(&target);
  int64_t t = asUtc;
  for (int i = 0; i < 4; ++i) {
    std::tm local = clock.LocalTime(t);
    const int64_t offset = ::timegm(&local) - t;
    const int64_t next = asUtc - offset;
    if (next == t) break;
    t = next;
  }
  return t;
}

}  // namespace

int64_t FileLogSink::NextRotationTime(const platform::Clock& clock, int64_t ticks) {
  const int64_t now = ticks / platform::kTicksPerSecond;
  std::tm day = clock.LocalTime(now);
  // The coming 03:00 of the local wall clock, also on the days the clocks
  // change (03:00 today if it is still ahead, else tomorrow's).
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::tm target{};
    target.tm_year = day.tm_year;
    target.tm_mon = day.tm_mon;
    target.tm_mday = day.tm_mday + attempt;
    target.tm_hour = 3;
    const int64_t t = LocalToUnix(clock, target) * platform::kTicksPerSecond;
    if (t > ticks) return t;
  }
  return ticks + kDayTicks;
}

void FileLogSink::WriteText(const char* text) {
  if (file_ == nullptr) return;
  std::fputs(text, file_);
  std::fflush(file_);
  const size_t n = std::strlen(text);
  folderBytes_ += static_cast<int64_t>(n);
  midLine_ = n > 0 && text[n - 1] != '\n';
}

bool FileLogSink::IsOwnLogFile(const char* name) const {
  const size_t n = std::strlen(name);
  const size_t p = prefix_.size();
  if (n < p + 1 + 4 + 1 || std::strncmp(name, prefix_.c_str(), p) != 0 || name[p] != '_') return false;
  if (std::strcmp(name + n - 4, ".log") != 0) return false;
  for (size_t i = p + 1; i < n - 4; ++i) {
    const char c = name[i];
    if (!(c >= '0' && c <= '9') && c != '-' && c != '_') return false;
  }
  return true;
}

int64_t FileLogSink::RemoveOldFiles(int64_t room, const char* keep) {
  const int64_t limit = SizeLimitBytes();
  int64_t remaining = -1;
  for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
    DIR* dir = ::opendir(folder_.c_str());
    if (dir == nullptr) {
      WriteText("ERROR: Failed to remove old log files");
      return remaining;
    }
    int64_t oldestTime = clock_.SystemTicks() / platform::kTicksPerSecond;
    std::string oldestName;
    int64_t oldestSize = 0;
    int64_t total = 0;
    while (const dirent* entry = ::readdir(dir)) {
      if (!IsOwnLogFile(entry->d_name)) continue;
      struct stat st {};
      const std::string full = folder_ + "/" + entry->d_name;
      // A link is not a log file of ours, whatever its name.
      if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      // The file being written counts, but is never the one to go.
      if (st.st_mtime < oldestTime && (keep == nullptr || std::strcmp(entry->d_name, keep) != 0)) {
        oldestTime = st.st_mtime;
        oldestName = entry->d_name;
        oldestSize = st.st_size;
      }
      total += st.st_size;
    }
    ::closedir(dir);
    remaining = total;
    if (total + room <= limit) return remaining;
    // Only the file being written is left: nothing more can go.
    if (keep != nullptr && oldestName.empty()) return remaining;
    if (::unlink((folder_ + "/" + oldestName).c_str()) != 0) {
      WriteText("ERROR: Failed to remove old log file: ");
      WriteText(ErrnoText(errno));
      return remaining;
    }
    remaining = total - oldestSize;
    if (remaining + room <= limit) return remaining;
  }
  return remaining;
}

const char* FileLogSink::FileName() const {
  const char* slash = std::strrchr(path_, '/');
  return slash != nullptr ? slash + 1 : path_;
}

bool FileLogSink::RoomFor(int32_t length) {
  const int64_t limit = SizeLimitBytes();
  const int64_t needed = length + kCutLineRoom;
  if (folderBytes_ + needed <= limit) return true;
  // What the folder holds now (the open file's buffer first), after the
  // oldest files have made what room they can.
  std::fflush(file_);
  folderBytes_ = RemoveOldFiles(needed, FileName());
  if (folderBytes_ < 0) {
    // The folder cannot be listed: the open file alone is known.
    struct stat st {};
    folderBytes_ = ::fstat(::fileno(file_), &st) == 0 ? st.st_size : 0;
  }
  return folderBytes_ + needed <= limit;
}

void FileLogSink::Cut() {
  cut_ = true;
  const int64_t ticks = clock_.SystemTicks();
  const std::tm t = clock_.LocalTime(ticks / platform::kTicksPerSecond);
  const int64_t mib = SizeLimitBytes() / 1'048'576;
  char line[kCutLineRoom];
  const auto r = fmt::format_to_n(
      line, sizeof line - 1,
      "{}{:d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}.{:03d} {}: Log file cut here: the log folder has reached its size "
      "limit of {} MiB; later lines are left out until the next log file\n",
      midLine_ ? "\n" : "", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
      static_cast<int>((ticks / 10'000) % 1000), LevelName(kLogCritical), mib);
  line[std::min<size_t>(r.size, sizeof line - 1)] = '\0';
  WriteText(line);
  midLine_ = false;
  std::fprintf(stderr, "Log file %s cut: the log folder has reached its size limit of %lld MiB\n", path_,
               static_cast<long long>(mib));
}

void FileLogSink::Failed(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  if (failing_ || config_ == nullptr) return;
  failing_ = true;
  config_->messages.Log(kMessageError, "{}: the log is not kept until it can be written again", text);
}

void FileLogSink::OpenFile(bool quiet) {
  file_ = std::fopen(path_, "abe");
  if (file_ != nullptr) return;
  const int code = errno;
  const int64_t now = clock_.SystemTicks();
  // Retried at every write: say so at most once a minute.
  if (quiet && now - lastOpenErrorTicks_ < 60 * platform::kTicksPerSecond) return;
  lastOpenErrorTicks_ = now;
  Failed(fmt::format("Failed to open file {}: {} / {}", path_, code, ErrnoText(code)));
}

void FileLogSink::Rotate() {
  if (::mkdir(folder_.c_str(), 0755) != 0 && errno != EEXIST) {
    Failed(fmt::format("Failed to create folder for log files: {}", folder_));
  }
  const int64_t remaining = RemoveOldFiles(0, nullptr);
  std::lock_guard lock(mutex_);
  if (file_ != nullptr) {
    std::fputs("Rotating log...\n", file_);
    std::fflush(file_);
    std::fclose(file_);
    file_ = nullptr;
  }
  const int64_t ticks = clock_.SystemTicks();
  const std::tm t = clock_.LocalTime(ticks / platform::kTicksPerSecond);
  const auto r = fmt::format_to_n(path_, kPathLimit, "{}_{:d}-{:02d}-{:02d}_{:02d}-{:02d}-{:02d}.log", basePath_,
                                  t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  path_[std::min<size_t>(r.size, kPathLimit)] = '\0';
  OpenFile(false);
  // The new file (or the one of the same name appended to) is in the count.
  folderBytes_ = std::max<int64_t>(remaining, 0);
  cut_ = false;
  midLine_ = false;
}

void FileLogSink::Write(const char* line, int32_t length) {
  const int64_t now = clock_.SystemTicks();
  if (now > nextRotation_) {
    Rotate();
    nextRotation_ = NextRotationTime(clock_, clock_.SystemTicks());
  } else if (file_ == nullptr && path_[0] != '\0') {
    // The folder may have come back (a network drive, a full disk cleared).
    ::mkdir(folder_.c_str(), 0755);
    std::lock_guard lock(mutex_);
    OpenFile(true);
  }
  if (file_ == nullptr || length <= 0 || cut_) return;
  // The folder's limit holds as the file grows: the oldest files go first,
  // and when they are gone the file is cut rather than the disk filled.
  if (!RoomFor(length)) {
    Cut();
    return;
  }
  if (std::fwrite(line, 1, static_cast<size_t>(length), file_) != static_cast<size_t>(length)) {
    WriteFailed(errno);
  } else {
    unflushed_ = true;
  }
  folderBytes_ += length;
  midLine_ = false;
}

void FileLogSink::WriteFailed(int code) {
  std::clearerr(file_);
  // Every flush of a full disk fails: said once until a write goes out.
  if (failing_) return;
  Failed(fmt::format("Failed to write the log file {}: {}", path_, ErrnoText(code)));
}

void FileLogSink::Flush() {
  if (file_ == nullptr) return;
  // A full disk shows here, where the buffered lines go out.
  // Only lines that went out tell that the log is written again (a flush
  // with nothing to write succeeds on any disk).
  if (std::fflush(file_) != 0) {
    WriteFailed(errno);
  } else if (unflushed_) {
    failing_ = false;
  }
  unflushed_ = false;
}

LogTracer::LogTracer(const platform::Clock& clock, const LineLimits& limits) : LogSinker(clock), limits_(limits) {
  history_.assign(kHistory, LogMessage(kLogDebug, clock.SystemTicks()));
}

bool LogTracer::ReplayDue(int64_t now) {
  if (count_ == 0) return false;
  // At most one replay a second: a warning a second (card underflows, bad
  // datagrams) would otherwise write every trace line the decoder makes.
  // Lines held meanwhile wait for the next replay; none is written twice.
  if (lastReplay_ != INT64_MIN && now - lastReplay_ < kReplaySpacing) return false;
  // A replay is up to 512 lines, and warnings come again and again from an
  // impaired stream: replays draw on a credit that allows a few at once and
  // one per summary interval on average (ten, then one a minute), or they
  // alone would write hundreds of megabytes a day.
  const int64_t cost = std::max<int64_t>(limits_.summaryTicks, 1);
  const int64_t most = cost * std::max<int64_t>(limits_.linesInFull, 1);
  if (creditSince_ == INT64_MIN) {
    replayCredit_ = most;
  } else if (now > creditSince_) {
    replayCredit_ = std::min(most, replayCredit_ + (now - creditSince_));
  }
  creditSince_ = now;
  if (replayCredit_ < cost) {
    ++replaysLeftOut_;
    return false;
  }
  replayCredit_ -= cost;
  return true;
}

void LogTracer::WriteMessage(const LogMessage& message) {
  if (message.level == kLogTrace) {
    history_[head_] = message;
    head_ = (head_ + 1) % kHistory;
    if (count_ < kHistory) ++count_;
    return;
  }
  Dispatch(message);
  if (message.level <= kLogInfo || !message.replaysTrace) return;
  const int64_t now = clock().SystemTicks();
  if (!ReplayDue(now)) return;
  lastReplay_ = now;
  if (replaysLeftOut_ > 0) {
    // The held lines reach back past warnings that had no replay.
    LogMessage note(kLogInfo, now);
    const auto r = fmt::format_to_n(note.text, kLogFormatLimit,
                                    "{} warnings since the last trace replay had none of their own (a flood of "
                                    "warnings); this one holds the last {} trace lines",
                                    replaysLeftOut_, count_);
    note.FinishText(r.size);
    Dispatch(note);
    replaysLeftOut_ = 0;
  }
  Dispatch(LogMessage(kLogTraceStart, now));
  for (int i = count_; i > 0; --i) Dispatch(history_[(head_ - i + kHistory) % kHistory]);
  count_ = 0;
  Dispatch(LogMessage(kLogTraceEnd, clock().SystemTicks()));
}

void SetUpLogSinks(Logger& logger, TravoxInstanceConfig* config, const std::string& logFolder) {
  auto console = std::make_shared<StdoutLogSink>();
  console->setMinLevel(kLogInfo);
  auto tracer = std::make_shared<LogTracer>(logger.clock(), logger.lineLimits());
  tracer->setMinLevel(kLogDebug);
  auto file = std::make_shared<FileLogSink>(config, logFolder, "travox", logger.clock());
  file->setMinLevel(kLogTrace);
  tracer->AddSink(file);
  logger.AddSink(console);
  logger.AddSink(tracer);
  logger.Enable();
}

}  // namespace Penwick

void SetUpLogSinks(TravoxInstanceConfig& config, const std::string& logFolder) {
  Penwick::SetUpLogSinks(config.logger, &config, logFolder);
}
