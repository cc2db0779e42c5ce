#include "model/SettingsFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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

namespace {

constexpr size_t kLineBuffer = 32769;
constexpr int kReadLimit = 32768;

// Opens a regular file for reading without blocking on a FIFO or a device;
// anything else (a folder, a missing file) counts as not openable.
FILE* OpenRegularForReading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  FILE* file = ::fdopen(fd, "r");
  if (file == nullptr) ::close(fd);
  return file;
}

}  // namespace

bool ReadSettingsFile(SettingsMap& map, const char* fileName) {
  if (fileName == nullptr || fileName[0] == '\0') return false;
  const std::string name = fileName;
  FILE* file = OpenRegularForReading(name);
  if (file == nullptr) file = OpenRegularForReading(name + ".bak");
  if (file == nullptr) return false;

  std::unique_ptr<char[]> buffer(new char[kLineBuffer]);
  std::string section;
  while (std::fgets(buffer.get(), kReadLimit, file) != nullptr) {
    // An embedded NUL ends the line there.
    size_t length = std::strlen(buffer.get());
    while (length > 0 && (buffer[length - 1] == '\r' || buffer[length - 1] == '\n')) --length;
    const std::string_view line(buffer.get(), length);
    if (!line.empty() && line[0] == '[') {
      const size_t close = line.find(']');
      section = close == std::string_view::npos ? std::string() : std::string(line.substr(1, close - 1));
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    map[section][std::string(line.substr(0, equals))] = std::string(line.substr(equals + 1));
  }
  std::fclose(file);
  return true;
}

int SettingsFileSystem::Open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t SettingsFileSystem::Write(int fd, const void* data, size_t size) { return ::write(fd, data, size); }
int SettingsFileSystem::Fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int SettingsFileSystem::Fsync(int fd) { return ::fsync(fd); }
int SettingsFileSystem::Close(int fd) { return ::close(fd); }
int SettingsFileSystem::Lstat(const char* path, struct stat* st) { return ::lstat(path, st); }
int SettingsFileSystem::Rename(const char* from, const char* to) { return ::rename(from, to); }
int SettingsFileSystem::Unlink(const char* path) { return ::unlink(path); }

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
