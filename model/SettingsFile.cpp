#include "model/SettingsFile.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <vector>

#include "core/Logger.h"

std::string& EscapeBackslashes(std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  text.swap(out);
  return text;
}

std::string UnescapeBackslashes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      if (text[i + 1] == 'n') {
        out += '\n';
        ++i;
        continue;
      }
      if (text[i + 1] == '\\') {
        out += '\\';
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

namespace {

// The line end of a settings text: a line feed, or a carriage return in a
// file that has none (as ParseSettingsText reads it).
char LineEndOf(std::string_view bytes) {
  return bytes.find('\n') == std::string_view::npos && bytes.find('\r') != std::string_view::npos ? '\r' : '\n';
}

void AppendLine(std::string& out, std::string_view line) {
  // Line feeds inside a value (the further values of a multi-value setting)
  // are line ends of the file as well.
  for (char c : line) {
    if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  out += "\r\n";
}

}  // namespace

void WriteIniText(const SettingsMap& map, std::string& out) {
  out.clear();
  for (const auto& [section, keys] : map) {
    if (keys.empty()) continue;
    out += '[';
    out += section;
    out += "]\r\n";
    for (const auto& [key, value] : keys) {
      std::string line;
      line.reserve(key.size() + 1 + value.size());
      line += key;
      line += '=';
      line += value;
      AppendLine(out, line);
    }
  }
}

void ParseSettingsText(std::string_view bytes, SettingsMap& map) {
  // The reader takes at most this many characters as one line.
  constexpr size_t kLinePiece = 32767;
  const char end = LineEndOf(bytes);
  std::string section;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t length = std::min(bytes.find(end, at), bytes.size()) - at;
    const bool whole = length < kLinePiece;
    if (!whole) length = kLinePiece;
    std::string_view line = bytes.substr(at, length);
    at += length + (whole && at + length < bytes.size() ? 1 : 0);
    // A NUL byte stays where it is: a value that holds one is no value, and
    // the load says so (Param::SetFromStoredText), where cutting the line
    // there would quietly make "91<NUL>00" a port 91.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (!line.empty() && line[0] == '[') {
      const size_t close = line.find(']');
      section = close == std::string_view::npos ? std::string() : std::string(line.substr(1, close - 1));
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    map[section][std::string(line.substr(0, equals))] = std::string(line.substr(equals + 1));
  }
}

std::string SettingsCutText(std::string_view bytes, const SettingsMap& sections) {
  const char end = LineEndOf(bytes);
  bool marked = false;
  bool endLine = false;
  bool inSection = false;
  bool sorted = true;  // the section lines in byte order, as every save writes them
  std::string last;
  std::set<std::string, std::less<>> present;
  for (size_t at = 0; at < bytes.size();) {
    const size_t stop = std::min(bytes.find(end, at), bytes.size());
    std::string_view line = bytes.substr(at, stop - at);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (at == 0 && line == kSettingsFirstLine) marked = true;
    if (line == kSettingsLastLine) endLine = true;
    // A section line cut before its "]" names no section yet.
    if (const size_t close = line.find(']'); !line.empty() && line[0] == '[' && close != std::string_view::npos) {
      const std::string_view name = line.substr(1, close - 1);
      if (inSection && name < last) sorted = false;
      last = std::string(name);
      present.insert(last);
      inSection = true;
    }
    at = stop + 1;
  }
  if (marked && endLine) return {};
  const bool midLine = !bytes.empty() && bytes.back() != end;
  // A cut keeps the front of the file: what it loses are the sections after
  // the one it ends in (those in the middle may simply be an earlier
  // build's). An unmarked file whose sections are out of byte order was
  // written by hand, not by a save, so sections it lacks after its last are
  // no sign of a cut (a partial file of a few sections was said cut short at
  // every start); only its last line left unended is.
  std::vector<std::string_view> missing;
  for (const auto& [name, keys] : sections) {
    if (!marked && !sorted) break;
    if (!keys.empty() && (!inSection || name > last) && present.find(name) == present.end()) missing.push_back(name);
  }
  if (!marked && !midLine && missing.empty()) return {};
  std::string text = "cut short";
  if (midLine) text += " in the middle of a line";
  text += inSection ? fmt::format(" in section [{}]", last) : std::string(" before its first section");
  constexpr size_t kNamed = 6;
  if (!missing.empty()) {
    text += missing.size() == 1 ? "; the section after it is missing:" : "; the sections after it are missing:";
    for (size_t i = 0; i < missing.size() && i < kNamed; ++i) text += fmt::format("{} [{}]", i == 0 ? "" : ",", missing[i]);
    if (missing.size() > kNamed) text += fmt::format(" and {} more", missing.size() - kNamed);
  } else if (!midLine) {
    text += fmt::format("; its last line \"{}\" is missing", kSettingsLastLine);
  }
  return text;
}

SettingsFileRead ReadOneSettingsFile(SettingsMap& map, const std::string& path, const SettingsMap* sections) {
  SettingsFileRead result;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno != ENOENT) {
      result.state = SettingsFileRead::State::kUnreadable;
      result.reason = std::strerror(errno);
    }
    return result;
  }
  result.state = SettingsFileRead::State::kUnreadable;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    result.reason = std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    result.reason = "it is a folder";
  } else if (!S_ISREG(st.st_mode)) {
    result.reason = "it is not a regular file";
  } else if (static_cast<uint64_t>(st.st_size) > kMaxSettingsFileBytes) {
    result.reason = "it is larger than " + std::to_string(kMaxSettingsFileBytes >> 20) + " MB";
  } else {
    std::string bytes;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result.reason = std::strerror(errno);
        break;
      }
      if (n == 0) {
        result.state = SettingsFileRead::State::kRead;
        break;
      }
      bytes.append(buffer, static_cast<size_t>(n));
      if (bytes.size() > kMaxSettingsFileBytes) {
        result.reason = "it is larger than " + std::to_string(kMaxSettingsFileBytes >> 20) + " MB";
        break;
      }
    }
    if (result.state == SettingsFileRead::State::kRead) {
      result.bytes = bytes.size();
      std::string_view text = bytes;
      if (sections != nullptr) {
        result.cut = SettingsCutText(bytes, *sections);
        // A line cut in its middle holds no value: "Port=91" of "Port=9100".
        const char end = LineEndOf(text);
        if (!result.cut.empty() && !text.empty() && text.back() != end) {
          const size_t last = text.rfind(end);
          text = text.substr(0, last == std::string_view::npos ? 0 : last + 1);
        }
      }
      ParseSettingsText(text, map);
    }
  }
  ::close(fd);
  return result;
}

bool ReadSettingsFile(SettingsMap& map, const char* fileName) {
  if (fileName == nullptr || fileName[0] == '\0') return false;
  const std::string name = fileName;
  if (ReadOneSettingsFile(map, name).state == SettingsFileRead::State::kRead) return true;
  return ReadOneSettingsFile(map, name + ".bak").state == SettingsFileRead::State::kRead;
}

int SettingsFileSystem::Open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t SettingsFileSystem::Write(int fd, const void* data, size_t size) { return ::write(fd, data, size); }
ssize_t SettingsFileSystem::Read(int fd, void* data, size_t size) { return ::read(fd, data, size); }
int SettingsFileSystem::Fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int SettingsFileSystem::Fsync(int fd) { return ::fsync(fd); }
int SettingsFileSystem::Close(int fd) { return ::close(fd); }
int SettingsFileSystem::Lstat(const char* path, struct stat* st) { return ::lstat(path, st); }
int SettingsFileSystem::Rename(const char* from, const char* to) { return ::rename(from, to); }
int SettingsFileSystem::Unlink(const char* path) { return ::unlink(path); }
int SettingsFileSystem::RenameNoReplace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without the flag: look first (nothing else names files
  // of this kind while the settings load).
  struct stat st {};
  if (::lstat(to, &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from, to);
}

int SettingsFileSystem::SyncFolderOf(const char* path) {
  std::string folder = path;
  const size_t slash = folder.rfind('/');
  if (slash == std::string::npos) {
    folder = ".";
  } else if (slash == 0) {
    folder = "/";
  } else {
    folder.resize(slash);
  }
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int result = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  errno = error;
  return result;
}

SettingsFileSystem& DefaultSettingsFileSystem() {
  static SettingsFileSystem fs;
  return fs;
}

namespace {

// Logs why a save failed and hands the same text to the caller.
bool SaveFailed(std::string* failure, std::string text) {
  Penwick::Log(Penwick::kLogError, "{}", text);
  if (failure != nullptr) *failure = std::move(text);
  return false;
}

bool SaveFailed(std::string* failure, const char* what, const std::string& path, int error) {
  return SaveFailed(failure, fmt::format("Saving the settings failed: {} {}: {}", what, path, std::strerror(error)));
}

// Writes the whole text to a new file of mode 0600, flushes it to disk and
// reads it back: only a file that holds every byte counts as written.
bool WriteNewFile(SettingsFileSystem& fs, const std::string& path, std::string_view text, std::string* failure) {
  const int fd = fs.Open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return SaveFailed(failure, "cannot create", path, errno);
  // An earlier file of that name may have had wider rights.
  bool good = fs.Fchmod(fd, 0600) == 0;
  int error = good ? 0 : errno;
  size_t done = 0;
  while (good && done < text.size()) {
    const ssize_t n = fs.Write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      good = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (good && fs.Fsync(fd) != 0) {
    error = errno;
    good = false;
  }
  if (fs.Close(fd) != 0 && good) {
    error = errno;
    good = false;
  }
  if (!good) {
    fs.Unlink(path.c_str());
    return SaveFailed(failure, "cannot write", path, error);
  }
  const int in = fs.Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
  if (in < 0) {
    error = errno;
    fs.Unlink(path.c_str());
    return SaveFailed(failure, "cannot read back", path, error);
  }
  std::string back;
  char buffer[65536];
  for (;;) {
    const ssize_t n = fs.Read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : 0;
      break;
    }
    back.append(buffer, static_cast<size_t>(n));
    if (back.size() > text.size()) break;
  }
  fs.Close(in);
  if (back != text) {
    fs.Unlink(path.c_str());
    if (error != 0) return SaveFailed(failure, "cannot read back", path, error);
    return SaveFailed(failure, fmt::format("Saving the settings failed: {} reads back other than written ({} of {} "
                                           "bytes)",
                                           path, back.size(), text.size()));
  }
  return true;
}

}  // namespace

std::string KeepSettingsFileAside(const std::string& path, SettingsFileSystem& fs, const platform::Clock& clock) {
  const std::tm t = clock.LocalTime(clock.SystemTicks() / 10'000'000);
  const std::string stem = fmt::format("{}.unreadable-{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}", path, t.tm_year + 1900,
                                       t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  for (int n = 1; n <= 100; ++n) {
    const std::string aside = n == 1 ? stem : fmt::format("{}-{}", stem, n);
    if (fs.RenameNoReplace(path.c_str(), aside.c_str()) == 0) {
      fs.SyncFolderOf(aside.c_str());
      return aside;
    }
    if (errno != EEXIST) return {};
  }
  errno = EEXIST;
  return {};
}

bool WriteSettingsFile(const char* fileName, std::string_view text, SettingsFileSystem& fs, std::string* failure) {
  if (fileName == nullptr || fileName[0] == '\0') return false;
  const std::string name = fileName;
  if (name.size() > kMaxSettingsFileName) {
    return SaveFailed(failure, fmt::format("Saving the settings failed: the file name is longer than {} characters",
                                           kMaxSettingsFileName));
  }
  const std::string bak = name + ".bak";
  const std::string fresh = name + ".NEW";

  std::string whole;
  whole.reserve(kSettingsFirstLine.size() + text.size() + kSettingsLastLine.size() + 4);
  whole.append(kSettingsFirstLine).append("\r\n").append(text).append(kSettingsLastLine).append("\r\n");
  if (!WriteNewFile(fs, fresh, whole, failure)) return false;

  // From here on one of NAME and NAME.bak is whole at every moment: the
  // rename replaces an older NAME.bak in one step, and NAME.bak goes only
  // once the new NAME, read back whole, is on disk.
  struct stat st {};
  if (fs.Lstat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && fs.Rename(name.c_str(), bak.c_str()) != 0) {
    // The new text stays in NAME.NEW; the next save writes it again.
    return SaveFailed(failure, "cannot rename to", bak, errno);
  }
  if (fs.Rename(fresh.c_str(), name.c_str()) != 0) {
    // NAME.bak holds the previous settings and the reader falls back to it.
    return SaveFailed(failure, "cannot rename to", name, errno);
  }
  if (fs.SyncFolderOf(name.c_str()) != 0) {
    // Keep NAME.bak: the renames may not be on disk yet.
    return SaveFailed(failure, "cannot flush the folder of", name, errno);
  }
  fs.Unlink(bak.c_str());
  return true;
}

namespace {

std::string UnsavedNoteOf(const std::string& fileName) { return fileName + ".unsaved"; }

}  // namespace

void NoteUnsavedSettings(const std::string& fileName, std::string_view why) {
  const int fd = ::open(UnsavedNoteOf(fileName).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  for (size_t done = 0; done < why.size();) {
    const ssize_t n = ::write(fd, why.data() + done, why.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
}

void ClearUnsavedNote(const std::string& fileName) { ::unlink(UnsavedNoteOf(fileName).c_str()); }

bool TakeUnsavedNote(const std::string& fileName, std::string& why) {
  const std::string note = UnsavedNoteOf(fileName);
  const int fd = ::open(note.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  why.clear();
  char buffer[1024];
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || why.size() >= sizeof buffer) break;
      why.append(buffer, std::min(static_cast<size_t>(n), sizeof buffer - why.size()));
    }
  }
  ::close(fd);
  ::unlink(note.c_str());
  return true;
}
