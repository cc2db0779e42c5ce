#include "web/FileRoutes.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "web/HttpServer.h"
#include "web/Replies.h"
#include "web/WebConnection.h"

namespace web {

namespace {

// "index.html" is added to a folder name in place only this close to the
// start of the request buffer.
constexpr size_t kIndexRoom = 8160;
constexpr size_t kStoredNameLimit = 127;
constexpr char kIndex[] = "index.html";

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

void Refuse(WebConnection& connection) { connection.SendText(kNameRefused); }

// Appends "index.html" to an empty name or one ending in '/', when the name
// lies inside the request buffer close enough to its start.
void CompleteFolderName(WebConnection& connection, char* name) {
  const size_t length = std::strlen(name);
  if (length > 0 && name[length - 1] != '/') return;
  const char* buffer = connection.requestBuffer();
  if (name < buffer || name + length >= buffer + kIndexRoom) return;
  std::memcpy(name + length, kIndex, sizeof kIndex);
}

}  // namespace

bool IsAcceptableName(const char* name) {
  if (name[0] == '/') return false;
  return std::strstr(name, "..") == nullptr && std::strchr(name, '\\') == nullptr &&
         std::strchr(name, '%') == nullptr;
}

ResolvedFile ResolveInFolder(const std::string& folder, const char* name) {
  ResolvedFile result;
  result.path = folder + "/" + name;
  if (!IsAcceptableName(name)) {
    result.state = ResolvedFile::kOutside;
    return result;
  }
  char real[PATH_MAX];
  char base[PATH_MAX];
  if (::realpath(result.path.c_str(), real) == nullptr || ::realpath(folder.c_str(), base) == nullptr) {
    return result;  // missing
  }
  const size_t baseLength = std::strlen(base);
  const bool inside = baseLength == 1 ? real[0] == '/' && real[1] != '\0'
                                      : std::strncmp(real, base, baseLength) == 0 && real[baseLength] == '/';
  if (!inside) {
    result.state = ResolvedFile::kOutside;
    return result;
  }
  struct stat st {};
  if (::stat(real, &st) != 0 || !S_ISREG(st.st_mode)) return result;
  result.state = ResolvedFile::kFound;
  result.path = real;
  return result;
}

void SendFileContents(WebConnection& connection, const std::string& path) {
  // Non-blocking open: a name that became a pipe since it was checked must
  // not hold the worker.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  connection.SendSource(std::make_unique<FileSource>(fd));
}

void SendGzipFile(HttpServer& server, WebConnection& connection, const char* name, const char* contentType) {
  char cut[kStoredNameLimit + 1];
  std::strncpy(cut, name, kStoredNameLimit);
  cut[kStoredNameLimit] = '\0';
  if (!IsAcceptableName(cut)) return Refuse(connection);

  if (server.webFolderPresent()) {
    const ResolvedFile file = ResolveInFolder(server.workingFolder() + "/" + HttpServer::kWebFolder, cut);
    if (file.state == ResolvedFile::kOutside) return Refuse(connection);
    if (file.state == ResolvedFile::kFound) {
      connection.SendOkHead(contentType, true);
      SendFileContents(connection, file.path);
      return;
    }
  }
  const FileStore& store = server.gzipStore();
  char gzName[kStoredNameLimit + 4];
  std::memcpy(gzName, cut, std::strlen(cut));
  std::memcpy(gzName + std::strlen(cut), ".gz", 4);
  if (const StoredFile* entry = store.Find(gzName)) {
    connection.SendOkHead(contentType, true, true);
    connection.SendKept(store.Data(*entry), entry->length);
  } else if (const StoredFile* plain = store.Find(cut)) {
    connection.SendOkHead(contentType, true);
    connection.SendKept(store.Data(*plain), plain->length);
  } else {
    connection.SendText(kStoredFileMissing);
  }
}

void SendEmbeddedFile(HttpServer& server, WebConnection& connection, const char* name) {
  const FileStore& store = server.classicStore();
  if (const StoredFile* entry = store.Find(name)) connection.SendKept(store.Data(*entry), entry->length);
}

void RouteClassicFile(WebRequest& request) {
  // "/image/" and "/files/" both have seven characters.
  const size_t length = std::strlen(request.path);
  if (length <= 7) return request.SendStatusPage(kPageNotFound);
  const char* name = request.path + 7;
  if (!IsAcceptableName(name)) return Refuse(request.connection);
  // The head follows the path's last character, not the stored name.
  switch (request.path[length - 1]) {
    case 'g': request.connection.SendOkHead(kTypePng, true); break;
    case 'f': request.connection.SendOkHead(kTypeGif, true); break;
    case 's': request.connection.SendOkHead(kTypeScript, true); break;
    case 'l': request.connection.SendOkHead(kTypeHtml, true); break;
    default: break;  // the stored bytes go out alone
  }
  SendEmbeddedFile(request.server, request.connection, name);
}

void RouteDeveloperImage(WebRequest& request) {
  constexpr size_t kPrefix = 14;  // "/varkelimages/"
  const char* name = request.path + kPrefix;
  if (name[0] == '\0') return request.SendStatusPage(kPageNotFound);
  if (!IsAcceptableName(name)) return Refuse(request.connection);
  const ResolvedFile file =
      ResolveInFolder(request.server.workingFolder() + "/" + HttpServer::kDeveloperImageFolder, name);
  if (file.state == ResolvedFile::kOutside) return Refuse(request.connection);
  request.connection.SendOkHead(kTypePng, true);
  if (file.state == ResolvedFile::kFound) SendFileContents(request.connection, file.path);
}

void RouteFavicon(WebRequest& request) {
  SendGzipFile(request.server, request.connection, request.path + 1, kTypeIcon);
}

void RouteFile(WebRequest& request) {
  char* area;
  bool disk = false;
  if (StartsWith(request.path, "/html/")) {
    area = request.path + 6;
    disk = true;
  } else if (StartsWith(request.path, "/modern/")) {
    area = request.path + 8;
  } else {
    area = request.path + 1;
  }
  CompleteFolderName(request.connection, area);
  const char* name = area;
  const char* contentType = ContentTypeForName(name);
  if (contentType == nullptr) {
    // Names without a known ending: the newer interface's page for any name
    // without a dot (its own paths), a refusal for everything else.
    if (disk || std::strchr(name, '.') != nullptr) return Refuse(request.connection);
    name = kIndex;
    contentType = kTypeHtml;
  }
  if (!IsAcceptableName(name)) return Refuse(request.connection);
  if (!disk) return SendGzipFile(request.server, request.connection, name, contentType);

  const ResolvedFile file = ResolveInFolder(request.server.workingFolder(), name);
  if (file.state == ResolvedFile::kOutside) return Refuse(request.connection);
  if (file.state == ResolvedFile::kMissing) {
    request.connection.SendText(kDiskFileMissing);
    return;
  }
  request.connection.SendOkHead(contentType, true);
  SendFileContents(request.connection, file.path);
}

}  // namespace web
