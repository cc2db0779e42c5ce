/*
 * Expands a text template with backslash directives into an RDS message, filling in dates, times,
 * file contents and RT+ tags. Request starts one pass and waits for it for a limited time; the
 * pass runs on the expander thread, or on the caller's when there is none. A pass copies the
 * template, walks from the stored position to the next slash or the end, and leaves prefix,
 * message and tags for the requester. busy_ and done_ hand the result back. While a request is
 * outstanding the pass may still be using the template, so a new source text is only noted.
 */
#include "composite/rds/DynamicText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "composite/rds/RdsCharacterSet.h"
#include "core/Logger.h"
#include "core/TextEncoding.h"
#include "platform/CrashGuard.h"
#include "platform/Thread.h"

namespace {

// Appended straight to the message by \W and \w, so its colon does not split off a prefix.
constexpr char kTrackInfoText[] =
    "ERROR: CURRENT TRACK INFO IS ONLY AVAILABLE IN THE QUENDOR PLUGIN VERSION OF VARKEL TARNWELL";

// Changes ASCII letters only; the bytes of multi-byte UTF-8 characters pass through unaltered.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Compares device and inode, not names, so a link or another spelling of the path still matches.
// An empty path or one that cannot be looked up matches nothing.
bool SameFile(const struct stat& st, const std::string& path) {
  struct stat other {};
  return !path.empty() && ::stat(path.c_str(), &other) == 0 && other.st_dev == st.st_dev &&
         other.st_ino == st.st_ino;
}

}  // namespace

DynamicText::DynamicText(bool rtPlusEnabled_, const Options& options) : rtPlusEnabled(rtPlusEnabled_), options_(options) {}

DynamicText::~DynamicText() {
  if (thread_.joinable()) {
    // Set before the wake-up, so that the woken thread sees it and leaves its loop instead of
    // running another pass.
    stopRequested_.store(true);
    wake_.Notify();
    thread_.join();
  }
}

// On false thread_ stays unjoinable, and Request then expands on the caller's own thread.
bool DynamicText::StartThread() {
  try {
    thread_ = std::thread([this] {
      platform::SetCurrentThreadName("RDS text");
      platform::RunGuarded("RDS::RunDecodeThread", [this] { RunDecodeThread(); });
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void DynamicText::RunDecodeThread() {
  threadId_.store(platform::CurrentThreadId());
  while (!stopRequested_.load()) {
    wake_.Wait();
    if (stopRequested_.load()) break;
    ExpandPass();
    // Cleared before the signal, so that a requester woken by it finds the pass finished. The
    // early signal in Escape comes while this is still set.
    busy_.store(false, std::memory_order_release);
    done_.Notify();
  }
  done_.Notify();
}

// True means the pass is complete and its results can be read; false means it is still running and
// requestOutstanding is set.
bool DynamicText::Request(int64_t waitMs) {
  isStatic = position.load(std::memory_order_relaxed) == 0;
  if (!thread_.joinable()) {
    ExpandPass();
    return true;
  }
  // The expander runs at the priority of the thread that waits for it.
  const int wanted = platform::CurrentThreadPriority();
  if (const int tid = threadId_.load(); tid != 0 && wanted != lentPriority_) {
    platform::SetThreadPriority(tid, wanted);
    lentPriority_ = wanted;  // a refused change is reported once, not at every request
  }
  // Marked busy before the wake-up, or the thread could finish and clear the flag before it was
  // set. A done signal left over from an earlier pass is taken first, so that it does not end this
  // wait.
  busy_.store(true, std::memory_order_release);
  (void)done_.TryTake();
  wake_.Notify();
  (void)done_.Wait(waitMs);
  // The first request may wait a second time, up to twice waitMs in all, for instance when the
  // early signal before a file read ended the first wait.
  if (firstRun) {
    firstRun = false;
    if (Busy()) (void)done_.Wait(waitMs);
  }
  if (Busy()) {
    requestOutstanding = true;
    return false;
  }
  return true;
}

// Null or empty text becomes a single space. The new text replaces the template at once only when
// a load is pending or the position is 0; otherwise the template in progress stays and only the
// source text changes.
void DynamicText::SetSourceText(const char* text) {
  std::lock_guard lock(handOver);
  if (text == nullptr || text[0] == '\0') text = " ";
  const size_t n = Penwick::TextPrefixLength(text, kTextSize, kTextSize);
  std::memcpy(settingText_, text, n);
  settingText_[n] = '\0';
  DeriveSourceText();
  if (loadPending || position.load(std::memory_order_relaxed) == 0) {
    loadPending = false;
    // A pass that outlived its wait may still read or rewrite templateText, so the copy is put
    // off.
    if (requestOutstanding) {
      reloadPending = true;
    } else {
      std::memcpy(templateText, sourceText, sizeof templateText);
      restartPending = true;
      endedAtSlash = false;
    }
  }
}

// Works from the text as it was set, so a change of conversion reads the original bytes again
// rather than an already converted copy.
void DynamicText::DeriveSourceText() {
  Penwick::CopyTextAsUtf8(settingText_, sourceText, sizeof sourceText,
                          RdsTextReading(toRds_.load(std::memory_order_relaxed)));
}

// Returns whether the setting changed. A running pass keeps the value it took at its start.
bool DynamicText::SetConversion(bool toRds) {
  std::lock_guard lock(handOver);
  if (toRds_.load(std::memory_order_relaxed) == toRds) return false;
  toRds_.store(toRds, std::memory_order_relaxed);
  DeriveSourceText();
  return true;
}

// Appends exactly one code and returns the number of template bytes it used, which may be more
// than one: a two-byte UTF-8 character moves the caller on by 2.
int32_t DynamicText::AppendCharacterAt(int32_t pos, int32_t length) {
  const auto* text = reinterpret_cast<const uint8_t*>(workText_);
  uint32_t c = 0;
  // The template is UTF-8; a byte that is not (a file taken in as template
  // text and cut) is read as a text that is not UTF-8 is.
  const size_t n = ReadComposedCharacter(text + pos, text + length, RdsTextReading(passToRds_), c);
  message.Append(static_cast<char>(RdsCodeOnAir(c, passToRds_)));
  return static_cast<int32_t>(n);
}

// Goes directly into the message, so slashes, colons and backslashes in the included text are sent
// and not obeyed.
void DynamicText::AppendIncluded(const char* text, int32_t length) {
  RdsCodeReader reader(std::string_view(text, static_cast<size_t>(length)), passToRds_);
  uint8_t code = 0;
  while (reader.Next(code)) message.Append(static_cast<char>(code));
}

int32_t DynamicText::IncludedAsUtf8(const char* text, int32_t length) {
  return static_cast<int32_t>(Penwick::CopyTextAsUtf8(std::string_view(text, static_cast<size_t>(length)),
                                                      convertedFile_, sizeof convertedFile_,
                                                      RdsTextReading(passToRds_)));
}

void DynamicText::ExpandPass() {
  prefix.Clear();
  message.Clear();
  // One instant for every date and time code of the pass.
  const int64_t now = options_.clock->SystemTicks() / platform::kTicksPerSecond;
  localTime_ = options_.clock->LocalTime(now);
  // The pass changes its own copy; only an include taken in as template text writes back to
  // templateText.
  std::memcpy(workText_, templateText, kTextSize);
  workText_[kTextSize] = '\0';
  passToRds_ = toRds_.load(std::memory_order_relaxed);
  angleCount = 0;
  barCount = 0;
  if (rtPlusEnabled) {
    for (RtPlusTag& t : pendingTags_) t = RtPlusTag{};
  }
  int32_t openType = -1;
  int32_t tagStart = -1;
  bool colonSeen = false;
  int includes = 0;
  tagClosedThisPass_ = false;
  signalledEarly_ = false;
  endedAtSlash = false;
  int32_t length = static_cast<int32_t>(::strnlen(workText_, kTextSize));
  // Resumes where the last pass stopped. With "A/B" the first pass yields "A" and stores position
  // 2, and the next yields "B" and stores 3.
  int32_t pos = std::max(position.load(std::memory_order_relaxed), 0);
  while (pos < length) {
    const char c = workText_[pos];
    switch (c) {
      case '\\':
        Escape(pos, length, openType, tagStart, includes);
        continue;
      case '/':
        endedAtSlash = true;
        ++pos;
        length = pos;  // the message ends here
        continue;
      // The first colon turns the text so far into the prefix: "AB:CD" gives prefix "AB" and
      // message "CD". Later colons are dropped; \: sends one.
      case ':':
        if (!colonSeen) {
          colonSeen = true;
          prefix.Clear();
          prefix.Append(message.data, message.length);
          message.Clear();
          // The prefix is not sent: a tag closed in it names nothing on
          // air, and one still open names its characters from the first
          // character sent.
          for (RtPlusTag& t : pendingTags_) t = RtPlusTag{};
          tagClosedThisPass_ = false;
          if (openType >= 0) tagStart = 0;
        }
        break;
      // These three are counted but not sent; a backslash before them sends them as characters.
      case '<': ++angleCount; break;
      case '>': --angleCount; break;
      case '|': ++barCount; break;
      default: pos += AppendCharacterAt(pos, length); continue;
    }
    ++pos;
  }
  position.store(pos, std::memory_order_relaxed);
  tagsClosed = tagClosedThisPass_;
  if (rtPlusEnabled) {
    for (int t = 0; t < kRtPlusContentTypes; ++t) {
      // A tag that is unchanged keeps its live entry. One not closed in this pass only loses its
      // active mark, and its old text stays.
      if (pendingTags_[t].changed != 0) liveTags[t] = pendingTags_[t];
      liveTags[t].active = pendingTags_[t].active;
    }
  }
}

// Handles the directive at pos and moves pos past it. An include taken in as template text also
// replaces workText_, with a new length and pos 0.
void DynamicText::Escape(int32_t& pos, int32_t& length, int32_t& openType, int32_t& tagStart, int& includes) {
  if (pos + 1 >= length) {  // a backslash at the very end is dropped
    pos = length;
    return;
  }
  const char d = workText_[pos + 1];
  if (d == '+' && rtPlusEnabled && openType < 0) {
    const char c1 = pos + 2 < length ? Upper(workText_[pos + 2]) : '\0';
    const char c2 = pos + 3 < length ? Upper(workText_[pos + 3]) : '\0';
    pos = std::min(pos + 4, length);
    // Two digits give the type, so "04" is 4; the letter pairs below override the sum. A type out
    // of range opens no tag, but its four characters are consumed all the same.
    int32_t type = 10 * (c1 - '0') + (c2 - '0');
    if (c1 == 'T' && c2 == 'I') type = 1;
    if (c1 == 'A' && c2 == 'R') type = 4;
    if ((c1 == 'U' && c2 == 'R') || (c1 == 'W' && c2 == 'W')) type = 29;
    if (type >= 0 && type < kRtPlusContentTypes) {
      openType = type;
      tagStart = message.length;
    }
    return;
  }
  if (d == '-' && openType >= 0) {
    // Start and length count codes in the message, not template bytes. A tag longer than 64 is cut
    // to its first 64.
    const int32_t tagLength = std::min(message.length - tagStart, 64);
    if (tagStart >= 0 && tagLength >= 0) {
      const RtPlusTag& live = liveTags[openType];
      RtPlusTag& pending = pendingTags_[openType];
      const char* text = message.data + tagStart;
      // A tag that was inactive counts as changed even with the same text, so it is announced
      // afresh when it returns.
      const bool same = live.active != 0 && live.start == tagStart && live.length == tagLength &&
                        std::memcmp(live.text, text, static_cast<size_t>(tagLength)) == 0;
      if (!same) {
        pending.start = tagStart;
        pending.length = tagLength;
        pending.changed = 1;
        std::memcpy(pending.text, text, static_cast<size_t>(tagLength));
        pending.text[tagLength] = '\0';
      }
      pending.active = 1;
      tagClosedThisPass_ = true;
    }
    openType = -1;
    pos += 2;
    return;
  }
  switch (d) {
    case 'T':
    case 't':
      DateTimeCode(true, pos, length);
      return;
    case 'D':
    case 'd':
      DateTimeCode(false, pos, length);
      return;
    case 'F':
    case 'f':
    case 'R':
    case 'r':
    case 'W':
    case 'w':
      break;
    default:
      // Any other character after a backslash is sent as itself, so \/ sends a slash without
      // ending the message. This also covers \+ while a tag is open and \- while none is.
      pos += 1 + AppendCharacterAt(pos + 1, length);
      return;
  }

  // File and track-information directives.
  isStatic = false;
  int32_t p = pos + 2;
  const bool file = d != 'W' && d != 'w';
  // An optional D before the quote is accepted and has no effect.
  if (file && p < length && workText_[p] == 'D') ++p;
  if (p >= length) {
    pos = length;
    return;
  }
  if (workText_[p] != '"') {  // the directive and that one character are dropped
    pos = p + 1;
    return;
  }
  const int32_t nameStart = p + 1;
  int32_t q = nameStart;
  while (q < length && workText_[q] != '"') ++q;
  if (q >= length) {  // no closing quote: dropped, and the pass ends
    pos = length;
    return;
  }
  const std::string name(workText_ + nameStart, static_cast<size_t>(q - nameStart));
  const int32_t after = q + 1;
  pos = after;
  if (!file) {
    for (const char* t = kTrackInfoText; *t != '\0'; ++t) message.Append(d == 'W' ? Upper(*t) : *t);
    return;
  }
  // The requester must not wait for file input: signal before opening it.
  if (!signalledEarly_ && thread_.joinable()) {
    // Once per pass. busy_ stays set, so a requester still waiting at this point returns false
    // unless the pass ends first.
    signalledEarly_ = true;
    done_.Notify();
  }
  const bool asTemplate = d == 'F' || d == 'f';
  // Included template text is scanned again from its start, so a file that includes itself would
  // never end without this limit.
  if (asTemplate && ++includes > kMaxIncludes) {
    if (options_.logger != nullptr) {
      options_.logger->Log(Penwick::kLogWarning, "RDS text: more than {} files included as template text, {} left out",
                           kMaxIncludes, name);
    }
    return;
  }
  int32_t n = ReadInclude(name);
  if (n < 0) return;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(fileData_);
  int32_t skip = 0;
  // Skips a byte order mark. For UTF-32 with FF FE first, the 2-byte case matches and the two zero
  // bytes after it fall to the filter below.
  if (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    skip = 3;
  } else if (n >= 2 && ((bytes[0] == 0xFE && bytes[1] == 0xFF) || (bytes[0] == 0xFF && bytes[1] == 0xFE))) {
    skip = 2;
  } else if (n >= 4 && bytes[0] == 0 && bytes[1] == 0 &&
             ((bytes[2] == 0xFE && bytes[3] == 0xFF) || (bytes[2] == 0xFF && bytes[3] == 0xFE))) {
    skip = 4;
  }
  // Bytes below 32 (line ends, tabs, the zero bytes of 16-bit text) drop out.
  const bool upper = d == 'F' || d == 'R';
  // Packs in place; kept never passes i, so no unread byte is overwritten. "A", line feed, "B"
  // becomes "AB".
  int32_t kept = 0;
  for (int32_t i = skip; i < n; ++i) {
    if (bytes[i] < 32) continue;
    fileData_[kept++] = upper ? Upper(fileData_[i]) : fileData_[i];
  }
  if (n == kTextSize) {
    // A UTF-8 file longer than what is read ends inside a character: the
    // part read is still UTF-8 without that piece.
    const auto tail = static_cast<int32_t>(Penwick::IncompleteUtf8Tail(fileData_, static_cast<size_t>(kept)));
    if (tail > 0 && Penwick::IsValidUtf8(std::string_view(fileData_, static_cast<size_t>(kept - tail)))) kept -= tail;
  }
  if (!asTemplate) {
    AppendIncluded(fileData_, kept);
    return;
  }
  // The file's text followed by the rest of the template is the new
  // template, both in UTF-8.
  kept = IncludedAsUtf8(fileData_, kept);
  // What stood before the directive is already in the message and leaves the template: in Hi
  // \f"x"! with x holding Yo, the template becomes "Yo!" and the message ends as "Hi Yo!". A
  // separate buffer is needed because source and target overlap in workText_.
  std::memcpy(mergeText_, convertedFile_, static_cast<size_t>(kept));
  std::memcpy(mergeText_ + kept, workText_ + after, static_cast<size_t>(length - after));
  const auto merged = static_cast<int32_t>(Penwick::TextPrefixLength(
      std::string_view(mergeText_, static_cast<size_t>(kept + (length - after))), kTextSize, kTextSize));
  std::memcpy(workText_, mergeText_, static_cast<size_t>(merged));
  workText_[merged] = '\0';
  // The stored position counts in the merged text, so the next pass must resume in that same text.
  std::memcpy(templateText, workText_, static_cast<size_t>(merged) + 1);
  length = merged;
  pos = 0;
}

// Reads an optional 0, a width and a field letter: at 7 o'clock \T02H gives "07" and \T2H gives a
// space and "7". An unknown or absent field gives a dash.
void DynamicText::DateTimeCode(bool time, int32_t& pos, int32_t length) {
  int32_t p = pos + 2;
  bool zeroFill = false;
  if (p < length && workText_[p] == '0') {
    zeroFill = true;
    ++p;
  }
  int32_t width = 0;
  while (p < length && workText_[p] >= '0' && workText_[p] <= '9') {
    // The cap keeps a long run of digits from overflowing the int.
    width = std::min(width * 10 + (workText_[p] - '0'), 1000);
    ++p;
  }
  const char field = p < length ? workText_[p] : '\0';
  if (p < length) ++p;
  pos = p;
  const std::tm& t = localTime_;
  int32_t value = -1;
  bool number = true;
  if (time) {
    switch (field) {
      case 'H': case 'h': value = t.tm_hour; break;
      // Hours 0 and 12 both give 12, and 13 gives 1.
      case 'U': case 'u': value = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12; break;
      case 'M': case 'm': value = t.tm_min; break;
      case 'S': case 's': value = t.tm_sec; break;
      case 'A': message.Append(t.tm_hour < 12 ? 'A' : 'P'); number = false; break;
      case 'a': message.Append(t.tm_hour < 12 ? 'a' : 'p'); number = false; break;
      default: message.Append('-'); number = false; break;
    }
  } else {
    switch (field) {
      case 'D': case 'd': value = t.tm_mday; break;
      case 'M': case 'm': value = t.tm_mon + 1; break;
      case 'Y': case 'y': value = t.tm_year + 1900; break;
      default: message.Append('-'); number = false; break;
    }
  }
  if (!number) return;
  if (value < 0) {
    message.Append('-');
    return;
  }
  // A number too long for its width keeps its last digits, with zeros in front: the year 2005 at
  // width 2 leaves 5 and prints "05".
  if (width >= 1 && width <= 9) {
    int64_t limit = 1;
    for (int i = 0; i < width; ++i) limit *= 10;
    if (value >= limit) {
      value = static_cast<int32_t>(value % limit);
      zeroFill = true;
    }
  }
  // Keeps the padded number within text.
  width = std::min(width, 64);
  char format[16];
  char text[80];
  std::snprintf(format, sizeof format, "%%%s%dd", zeroFill ? "0" : "", width);
  if (width == 0) std::snprintf(format, sizeof format, "%%d");
  const int written = std::snprintf(text, sizeof text, format, value);
  message.Append(text, std::clamp(written, 0, static_cast<int>(sizeof text) - 1));
}

// Returns the number of bytes read into fileData_, 0 for an empty file, or -1 if it was not opened
// or was refused. A name equal to the last one logged gives no second warning, as the same include
// may come up at every pass.
int32_t DynamicText::ReadInclude(const std::string& name) {
  Penwick::Logger* log = options_.logger;
  // Without O_NONBLOCK, opening a named pipe that has no writer would hang the thread.
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (log != nullptr && name != lastLoggedPath_) {
      log->Log(Penwick::kLogWarning, "RDS text: cannot open {}: {}", name, std::strerror(errno));
    }
    lastLoggedPath_ = name;
    return -1;
  }
  struct stat st {};
  const char* refusal = nullptr;
  // Checked on the open descriptor, so the file examined is the one that is read even if the name
  // is changed meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    refusal = "not a regular file";
  } else if (SameFile(st, options_.protectedFile) || SameFile(st, options_.protectedFile + ".NEW") ||
             SameFile(st, options_.protectedFile + ".bak")) {
    refusal = "the program's settings file";
  }
  if (refusal != nullptr) {
    ::close(fd);
    if (log != nullptr && name != lastLoggedPath_) log->Log(Penwick::kLogWarning, "RDS text: {} not read: {}", name, refusal);
    lastLoggedPath_ = name;
    return -1;
  }
  int32_t n = 0;
  // One read may return less than asked for, so it repeats until the buffer is full or the file
  // ends. A read error ends it too and keeps what has arrived.
  while (n < kTextSize) {
    const ssize_t got = ::read(fd, fileData_ + n, static_cast<size_t>(kTextSize - n));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    n += static_cast<int32_t>(got);
  }
  ::close(fd);
  fileData_[n] = '\0';
  if (log != nullptr) {
    if (name != lastLoggedPath_) {
      log->Log(Penwick::kLogInfo, "RDS text: included {}", name);
    } else {
      log->Log(Penwick::kLogTrace, "RDS text: included {}", name);
    }
  }
  lastLoggedPath_ = name;
  return n;
}
