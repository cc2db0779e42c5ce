#pragma once
// The routes that serve files: the classic store ("/image/", "/files/"),
// the developer images, the icon, and the root route (the ".web" folder and
// the newer interface's store, and the working folder's "/html/" files).
//
// A file name taken from a request is refused (403 "No access to this URL!")
// when it is absolute, holds "..", a backslash or a percent escape, or leads
// out of its folder through a link; nothing is decoded or normalised.
#include <string>

namespace web {

class WebConnection;
class HttpServer;
struct WebRequest;

// False for names a request may not use (see above; the folder check is
// ResolveInFolder's).
bool IsAcceptableName(const char* name);

struct ResolvedFile {
  enum State { kFound, kMissing, kOutside } state = kMissing;
  std::string path;  // the joined path (also when missing)
};
// The regular file `name` inside `folder`: kOutside when the name is not
// acceptable or its real path (links resolved) lies outside the folder;
// kMissing when there is no regular file of that name.
ResolvedFile ResolveInFolder(const std::string& folder, const char* name);

// Sends a regular file's bytes, read from the file as the reader takes
// them (what the connection does not take at once goes on from the
// listener); stops at the end, at a read error or when a send fails.
void SendFileContents(WebConnection& connection, const std::string& path);

// A file of the newer interface: the web folder's file when the folder was
// there at start and holds it (plain head), else the stored name + ".gz"
// (gzip head), else the stored name itself (plain head), else the 404 reply.
// The name is cut to 127 characters.
void SendGzipFile(HttpServer& server, WebConnection& connection, const char* name, const char* contentType);

// The bytes of the classic store's file of exactly that name; nothing when
// there is none.
void SendEmbeddedFile(HttpServer& server, WebConnection& connection, const char* name);

void RouteClassicFile(WebRequest& request);
void RouteDeveloperImage(WebRequest& request);
void RouteFavicon(WebRequest& request);
void RouteFile(WebRequest& request);

}  // namespace web
