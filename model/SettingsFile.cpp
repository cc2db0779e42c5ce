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
  const char end = bytes.find('\n') == std::string_view::npos && bytes.find('\r') != std::string_view::npos ? '\r'
                                                                                                          : '\n';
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

SettingsFileRead ReadOneSettingsFile(SettingsMap& map, const std::string& path) {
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
      ParseSettingsText(bytes, map);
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

void LogSaveFailure(const char* what, const std::string& path, int error) {
  Penwick::Log(Penwick::kLogError, "Saving the settings failed: {} {}: {}", what, path, std::strerror(error));
}

// Writes the whole text to a new file of mode 0600 and flushes it to disk.
bool WriteNewFile(SettingsFileSystem& fs, const std::string& path, std::string_view text) {
  const int fd = fs.Open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    LogSaveFailure("cannot create", path, errno);
    return false;
  }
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
    LogSaveFailure("cannot write", path, error);
    fs.Unlink(path.c_str());
  }
  return good;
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

bool WriteSettingsFile(const char* fileName, std::string_view text, SettingsFileSystem& fs) {
  if (fileName == nullptr || fileName[0] == '\0') return false;
  const std::string name = fileName;
  if (name.size() > kMaxSettingsFileName) {
    Penwick::Log(Penwick::kLogError, "Saving the settings failed: the file name is longer than {} characters",
                 kMaxSettingsFileName);
    return false;
  }
  const std::string bak = name + ".bak";
  const std::string fresh = name + ".NEW";

  if (!WriteNewFile(fs, fresh, text)) return false;

  struct stat st {};
  if (fs.Lstat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    if (fs.Unlink(bak.c_str()) != 0 && errno != ENOENT) {
      LogSaveFailure("cannot remove", bak, errno);
      return false;
    }
    if (fs.Rename(name.c_str(), bak.c_str()) != 0) {
      // The new text stays in NAME.NEW; the next save writes it again.
      LogSaveFailure("cannot rename to", bak, errno);
      return false;
    }
  }
  if (fs.Rename(fresh.c_str(), name.c_str()) != 0) {
    // NAME.bak holds the previous settings and the reader falls back to it.
    LogSaveFailure("cannot rename to", name, errno);
    return false;
  }
  if (fs.SyncFolderOf(name.c_str()) != 0) {
    // Keep NAME.bak: the renames may not be on disk yet.
    LogSaveFailure("cannot flush the folder of", name, errno);
    return false;
  }
  fs.Unlink(bak.c_str());
  return true;
}
