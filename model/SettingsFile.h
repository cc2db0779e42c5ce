#pragma once
// The settings file: sections of key=value lines, written whole and read
// line by line.
//
//     SettingsMap map;
//     map["Web interface"]["Port"] = "8080";
//     std::string text;
//     WriteIniText(map, text);
//     if (!WriteSettingsFile(fileName, text)) ... the old file is still there
//
//     SettingsMap loaded;
//     if (ReadSettingsFile(loaded, fileName)) ... NAME, or NAME.bak when NAME cannot be opened
//
// Format: plain 8-bit text, "[section]" lines each followed by its
// "key=value" lines, sections and keys in byte order, every line ended by CR
// LF. Text values carry two escapes (EscapeBackslashes); the reader keeps
// them and the loader decodes them.
//
// Replacing the file: the text, between the lines kSettingsFirstLine and
// kSettingsLastLine, goes to NAME.NEW (mode 0600), which is flushed to disk
// and read back; only when it reads back whole does NAME become NAME.bak
// (replacing an older one in the same step) and NAME.NEW become NAME; the
// folder is synced and NAME.bak is removed. A crash at any moment leaves
// NAME, or NAME.bak when NAME is missing, holding a complete file: the old
// or the new one. ReadSettingsFile takes NAME.bak only when NAME cannot be
// read; the settings load (ParamTree::LoadSettings) also when NAME holds no
// setting or is cut short, and keeps a file it cannot use aside
// (KeepSettingsFileAside) before a save could replace it.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "platform/Clock.h"

// Section name -> key -> value text, all ordered byte for byte (a prefix
// sorts first).
using SettingsMap = std::map<std::string, std::map<std::string, std::string>>;

// Doubles every backslash, then writes every line feed as a backslash and the
// letter n. Returns the text.
std::string& EscapeBackslashes(std::string& text);
// Undoes the escapes from left to right: "\n" becomes a line feed, "\\" one
// backslash, any other backslash stays; a decoded character is not decoded
// again.
std::string UnescapeBackslashes(std::string_view text);

// The file text of a map: "[section]" and "key=value" lines, each ended by CR
// LF (a line feed inside a value becomes CR LF too). Sections without keys
// are left out. Replaces the contents of out.
void WriteIniText(const SettingsMap& map, std::string& out);

// The text of a settings file into map. Lines end at a line feed (in a file
// without any line feed, at a carriage return: a file saved with old
// Macintosh line ends reads as it was meant); a line of more than 32,767
// characters is read in pieces, each a line of its own; NUL bytes are kept
// as they are; trailing CR and LF are removed. "[" starts a section line
// (name up to the first "]", empty without one); other lines split at their
// first "="; lines without "=" are skipped; a later key replaces an earlier
// one. Any bytes are safe to give it.
void ParseSettingsText(std::string_view bytes, SettingsMap& map);

// The lines a save writes first and last, so that a file cut short (by a
// power cut while it was written) is told from a whole one. Neither holds
// "=", so every reader of the format skips them.
inline constexpr std::string_view kSettingsFirstLine = "; Travox settings, whole when the last line is \"; end\"";
inline constexpr std::string_view kSettingsLastLine = "; end";

// Why the bytes of a settings file are not whole; empty when they are (or
// when nothing tells). A file that starts with kSettingsFirstLine is whole
// when it holds kSettingsLastLine as a line of its own. Any other file (an
// earlier build's, or one written by hand) is judged by what a cut leaves:
// its last line is not ended, or sections of `sections` (those a save
// writes) that sort after its last section are missing. The text ("cut
// short ...") names what is missing: the section the file ends in and the
// sections lost after it.
std::string SettingsCutText(std::string_view bytes, const SettingsMap& sections);

// Files larger than this are not read as settings.
inline constexpr size_t kMaxSettingsFileBytes = 16u << 20;

// What reading one settings file found.
struct SettingsFileRead {
  enum class State { kMissing, kUnreadable, kRead };
  State state = State::kMissing;
  // Why a file that is there could not be read ("Permission denied", "it is
  // a folder", ...).
  std::string reason;
  size_t bytes = 0;
  // What a file that was read lacks, when it was cut short (SettingsCutText;
  // only when the caller gave the sections a save writes).
  std::string cut;
};

// Reads one file (NAME or NAME.bak, no fallback) into map with
// ParseSettingsText. Only a regular file is read, opened without blocking: a
// folder, a FIFO or a device is reported as unreadable, never waited on, and
// so is a file that cannot be opened or read, or is larger than
// kMaxSettingsFileBytes. Map is changed only for a file read whole. With
// `sections`, a file read is also checked for a cut (SettingsFileRead::cut),
// and the line a cut ends in the middle of is not read.
SettingsFileRead ReadOneSettingsFile(SettingsMap& map, const std::string& path,
                                     const SettingsMap* sections = nullptr);

// Reads NAME, or NAME.bak when NAME cannot be read (missing, no rights, not
// a regular file), into map. True when a file was read; false for an empty
// name or when neither file reads, leaving map unchanged.
bool ReadSettingsFile(SettingsMap& map, const char* fileName);

// The file-system calls of a save. Tests put a failing or crashing set in
// place to check that every step leaves a readable file.
class SettingsFileSystem {
 public:
  virtual ~SettingsFileSystem() = default;
  virtual int Open(const char* path, int flags, mode_t mode);
  virtual ssize_t Write(int fd, const void* data, size_t size);
  virtual ssize_t Read(int fd, void* data, size_t size);
  virtual int Fchmod(int fd, mode_t mode);
  virtual int Fsync(int fd);
  virtual int Close(int fd);
  virtual int Lstat(const char* path, struct stat* st);
  virtual int Rename(const char* from, const char* to);
  // Renames only when `to` does not exist (EEXIST otherwise).
  virtual int RenameNoReplace(const char* from, const char* to);
  virtual int Unlink(const char* path);
  // Flushes the folder that holds the path, so the renames are on disk.
  virtual int SyncFolderOf(const char* path);
};
SettingsFileSystem& DefaultSettingsFileSystem();

// Settings file names longer than this are refused (the companion names
// must fit the same buffers as the name).
inline constexpr size_t kMaxSettingsFileName = 385;

// Moves a settings file (or its .bak) that exists but cannot be used out of
// the way of the next save, which would otherwise replace or delete it:
// it becomes "<path>.unreadable-YYYYMMDD-hhmmss" (local time of the clock;
// "-2", "-3" ... added when that name is taken), never replacing anything.
// Returns the new name; empty (errno set) when the move failed.
std::string KeepSettingsFileAside(const std::string& path, SettingsFileSystem& fs = DefaultSettingsFileSystem(),
                                  const platform::Clock& clock = platform::DefaultClock());

// Replaces the settings file with text as described above. False, with a log
// line (also given in `failure`), when a step failed: the previous settings
// stay readable (NAME, or NAME.bak when the failure came between the two
// renames) and the caller tries again later. A null or empty name writes
// nothing and gives false.
bool WriteSettingsFile(const char* fileName, std::string_view text,
                       SettingsFileSystem& fs = DefaultSettingsFileSystem(), std::string* failure = nullptr);

// The note a failed save leaves beside the settings file (NAME.unsaved,
// holding why), so that changes lost when the program stops before a save
// goes through are said at the next start. Best effort: a note that cannot
// be written is no further failure.
void NoteUnsavedSettings(const std::string& fileName, std::string_view why);
// Removes the note (a save went through).
void ClearUnsavedNote(const std::string& fileName);
// True when a note was there; `why` gets its text. The note is removed.
bool TakeUnsavedNote(const std::string& fileName, std::string& why);
