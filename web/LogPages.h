#pragma once
// The log pages of the web server: the list of the program's log files
// ("/log/") and one file with its lines coloured by level ("/log/<name>").
// Both write an HTML fragment after the route's head. Names and lines are
// escaped for HTML, so a log line that quotes outside text (a stream's RDS
// text, a request) stays text in the browser.
#include <cstddef>
#include <string>
#include <string_view>

namespace web {
class WebConnection;
}

namespace WebLogPages {

inline constexpr char kLogFilePrefix[] = "travox";
inline constexpr size_t kLineLimit = 256;      // characters of a file line shown per line

// The program's log files in the folder (names that begin with "travox", not
// folders), newest first: one link per file, relative, so that from "/log/"
// each leads to "/log/<name>".
void SendLogFileList(web::WebConnection& connection, const std::string& logFolder);

// The file's lines, read from the file as the reader takes them (what the
// connection does not take at once goes on from the listener). `path` is
// the file found for the name, empty when there is none; `shownPath` is what
// the not-found line names.
void SendLogFile(web::WebConnection& connection, const char* name, const std::string& path,
                 const std::string& shownPath);

// The colour of a log line by the characters at fixed places (the level name
// of a standard line), and whether it is bold.
const char* LineColour(std::string_view line, bool& bold);

// Writes text with &, <, >, " and ' escaped; cut (never mid-escape) so that
// it and its NUL fit `size`. Returns the length written.
size_t EscapeHtml(std::string_view text, char* out, size_t size);

}  // namespace WebLogPages
