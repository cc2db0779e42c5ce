#include "web/LogPages.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "web/ReplyRest.h"
#include "web/WebConnection.h"

namespace WebLogPages {

namespace {

// Room for one output line: 512 characters of markup around a text that
// escaping can make six times longer.
constexpr size_t kOutLimit = 2048;

char At(std::string_view line, size_t i) { return i < line.size() ? line[i] : '\0'; }

void SendFormatted(web::WebConnection& connection, fmt::format_string<std::string_view> format,
                   std::string_view text) {
  char out[kOutLimit];
  const auto r = fmt::format_to_n(out, sizeof out, format, std::string_view(text));
  connection.Send(out, std::min(r.size, sizeof out));
}

// A line of the page, written into `out` (at least kOutLimit of room);
// returns its length.
size_t FormatLine(std::string_view line, char* out, size_t room) {
  bool bold = false;
  const char* colour = LineColour(line, bold);
  char escaped[kLineLimit * 6 + 1];
  const size_t n = EscapeHtml(line, escaped, sizeof escaped);
  const size_t limit = std::min(room, kOutLimit);
  const auto r = fmt::format_to_n(out, limit, "<font color=\"{}\">{}{}{}</font><BR/>\n", colour,
                                  bold ? "<b>" : "", std::string_view(escaped, n), bold ? "</b>" : "");
  return std::min(r.size, limit);
}

// The page's lines from the file, made as the reader takes them, and its
// end.
class LogFileSource final : public web::FileSource {
 public:
  explicit LogFileSource(int fd) : FileSource(fd) {}

  size_t Next(char* out, size_t room) override {
    size_t n = 0;
    // A line is shown once its end arrives; the last one, still without its
    // line feed, may be half written by the logger and is left out.
    while (!ended_ && n + kOutLimit <= room) {
      if (at_ == got_) {
        const ssize_t r = ::read(fd(), in_, sizeof in_);
        if (r <= 0) {
          ended_ = true;  // the end, or a read error ends it too
          break;
        }
        got_ = static_cast<size_t>(r);
        at_ = 0;
      }
      const char c = in_[at_++];
      if (c == '\r' || c == '\n') {
        if (length_ == 0) continue;
      } else if (length_ < kLineLimit) {
        line_[length_++] = c;
        continue;
      }
      // A line end, or a character beyond the limit (which is dropped).
      n += FormatLine(std::string_view(line_, length_), out + n, room - n);
      length_ = 0;
    }
    if (ended_ && !endSent_ && n + sizeof kEnd <= room) {
      std::memcpy(out + n, kEnd, sizeof kEnd - 1);
      n += sizeof kEnd - 1;
      endSent_ = true;
    }
    return n;
  }

 private:
  static constexpr char kEnd[] = "<BR/>\nEnd of file.<BR/>";
  char in_[16384];
  size_t got_ = 0;
  size_t at_ = 0;
  char line_[kLineLimit];
  size_t length_ = 0;
  bool ended_ = false;
  bool endSent_ = false;
};

}  // namespace

size_t EscapeHtml(std::string_view text, char* out, size_t size) {
  if (size == 0) return 0;
  size_t n = 0;
  for (const char c : text) {
    const char* piece = nullptr;
    switch (c) {
      case '&': piece = "&amp;"; break;
      case '<': piece = "&lt;"; break;
      case '>': piece = "&gt;"; break;
      case '"': piece = "&quot;"; break;
      case '\'': piece = "&#39;"; break;
      default: break;
    }
    const size_t length = piece != nullptr ? std::strlen(piece) : 1;
    if (n + length >= size) break;
    if (piece != nullptr) {
      std::memcpy(out + n, piece, length);
    } else {
      out[n] = c;
    }
    n += length;
  }
  out[n] = '\0';
  return n;
}

const char* LineColour(std::string_view line, bool& bold) {
  bold = false;
  if (At(line, 0) == '-' && At(line, 1) == '-') {
    bold = true;
    return "#000000";
  }
  const char* colour = nullptr;
  if (At(line, 24) == 'c') {
    colour = "#FF0000";
  } else if (At(line, 25) == 'w') {
    colour = "#DF6F00";
  } else if (At(line, 27) == 'd') {
    colour = "#A0A0A0";
  } else if (At(line, 27) == 't') {
    colour = "#808080";
  } else if (At(line, 28) == 'i') {
    colour = "#009F00";
  }
  if (colour != nullptr) {
    bold = At(line, 24) == '-';
    return colour;
  }
  switch (At(line, 23)) {
    case 'c': return "#FF0000";
    case 'd': return "#A0A0A0";
    case 'i': return "#009F00";
    case 't': return "#808080";
    case 'w': return "#DF6F00";
    default: return "#0000FF";
  }
}

void SendLogFileList(web::WebConnection& connection, const std::string& logFolder) {
  connection.SendText("Travox log files:<BR/>\n<BR/>\n");
  std::vector<std::string> names;
  if (DIR* folder = ::opendir(logFolder.c_str())) {
    const size_t prefix = std::strlen(kLogFilePrefix);
    while (const dirent* entry = ::readdir(folder)) {
      if (std::strncmp(entry->d_name, kLogFilePrefix, prefix) != 0) continue;
      struct stat st {};
      if (::fstatat(::dirfd(folder), entry->d_name, &st, 0) != 0 || S_ISDIR(st.st_mode)) continue;
      names.emplace_back(entry->d_name);
    }
    ::closedir(folder);
  }
  // Byte order, sent from the last: the names carry their opening time, so
  // the newest file comes first.
  std::sort(names.begin(), names.end());
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    char escaped[kOutLimit / 2];
    const size_t n = EscapeHtml(*name, escaped, sizeof escaped);
    if (n < name->size()) continue;  // a name too long to link whole is left out
    char out[kOutLimit];
    const std::string_view text(escaped, n);
    const auto r = fmt::format_to_n(out, sizeof out, "<a href=\"{}\">{}</a><BR/>\n", text, text);
    if (r.size <= sizeof out) connection.Send(out, r.size);
  }
  connection.SendText("<BR/>\nEnd of list.<BR/>");
}

void SendLogFile(web::WebConnection& connection, const char* name, const std::string& path,
                 const std::string& shownPath) {
  char escaped[kOutLimit / 2];
  SendFormatted(connection, "Log file <b>{}</b><BR/>\n<BR/><tt>\n",
                std::string_view(escaped, EscapeHtml(name, escaped, sizeof escaped)));
  const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    SendFormatted(connection, "<font color=#FF0000><b>File not found</b></font> - {}<BR/>\n",
                  std::string_view(escaped, EscapeHtml(shownPath, escaped, sizeof escaped)));
    return;
  }
  // Read from the file as its reader takes the page: a log of any size
  // costs a block at a time, and a reader that takes its time holds no
  // worker.
  connection.SendSource(std::make_unique<LogFileSource>(fd));
}

}  // namespace WebLogPages
