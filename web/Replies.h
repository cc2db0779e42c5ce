#pragma once
// The fixed texts the web server puts on the wire: reply heads, redirects,
// error replies, status pages and the small fixed pages. Every reply is
// HTTP/1.0 without a length (the body ends when the connection closes); only
// the WebSocket upgrade says HTTP/1.1. No reply allows other origins to read
// it (no Access-Control-Allow-Origin line): the pages and scripts are served
// by this server itself, and remote-control programs do not need it.
#include <cstddef>
#include <cstdint>

namespace web {

// Status line of the 200 head, then the content type and the cache lines.
inline constexpr char kOkHeadFormat[] = "HTTP/1.0 200 OK\r\nContent-Type: {}\r\n{}";
inline constexpr char kCacheable[] = "Cache-Control: hmax-age=3600\r\n";
inline constexpr char kNotCacheable[] = "Cache-Control: no-cache, no-store, must-revalidate\r\nPragma: no-cache\r\nExpires: 0\r\n";
inline constexpr char kGzipLine[] = "Content-Encoding: gzip\r\n";
// On every page: no other site may show it in a frame (where a click could
// be slipped to it), the decoder's own frames may.
inline constexpr char kNoFramingLines[] =
    "Content-Security-Policy: frame-ancestors 'self'\r\nX-Frame-Options: SAMEORIGIN\r\n";
inline constexpr int kOkHeadLimit = 320;

// Heads of the replies whose body follows from another writer.
inline constexpr char kUpgradeHead[] =
    "HTTP/1.1 101 Web Socket Protocol Handshake\r\nContent-Type: application/json\r\nUpgrade: websocket\r\n"
    "Connection: Upgrade\r\nSec-WebSocket-Accept: ";
inline constexpr char kJsonHead[] = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n";
inline constexpr char kUpdateHead[] = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";

// Complete replies.
inline constexpr char kLogRedirect[] = "HTTP/1.0 302 Found\r\nLocation: /log/\r\n\r\n";
inline constexpr char kNoWebSockets[] = "HTTP/1.0 500 NO WEBSOCKETS\r\n\r\n";
inline constexpr char kNameRefused[] =
    "HTTP/1.0 403 FORBIDDEN\r\nContent-Type: text/html; charset=UTF-8\r\n\r\nNo access to this URL!";
inline constexpr char kDiskFileMissing[] =
    "HTTP/1.0 404 NOT FOUND\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n"
    "Requested file not found inside Travox subdirectory!";
inline constexpr char kStoredFileMissing[] =
    "HTTP/1.0 404 NOT FOUND\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n"
    "Requested file not found inside Travox binary!";
inline constexpr char kSessionGone[] =
    "HTTP/1.0 409 SERVER ERROR\r\nContent-Type: application/octet-stream\r\n\r\nSession is no longer active";
// The close frame without a status that ends a WebSocket conversation.
inline constexpr uint8_t kWebSocketEnd[2] = {0x88, 0x00};

// Status pages: "HTTP/1.0 <code> <title>\r\n", this line, then the text; on a
// WebSocket one binary frame (WebConnection::SendStatusPage).
inline constexpr char kStatusPageHead[] = "Content-Type: text/html\r\n\r\n";
inline constexpr char kStatusLineFormat[] = "HTTP/1.0 {} {}\r\n";
inline constexpr int kStatusLineLimit = 64;
struct StatusPage {
  int code;
  const char* title;
  const char* text;
  // Further head lines, each ended by CRLF (plain replies only).
  const char* lines = "";
};
inline constexpr StatusPage kPageNotFound{404, "NOT FOUND", "Page not found"};
inline constexpr StatusPage kSessionError{
    409, "SESSION ERROR",
    "Session is no longer active. If you are trying to remotely control Travox, use (fake) session ID -1, so "
    "/update-1/..."};
// A request that sets or presses something, sent on behalf of another site.
inline constexpr StatusPage kCrossSiteRefused{403, "FORBIDDEN", "Requests from other sites are not accepted"};
// A request head that did not end within the 32 KB the server reads.
inline constexpr StatusPage kHeadTooLarge{431, "REQUEST HEADER FIELDS TOO LARGE", "Request head too large"};
// The request mutex was not free within its bound: the request is not handled.
inline constexpr StatusPage kServerBusy{503, "SERVICE UNAVAILABLE", "Server busy, please try again"};
// A connection the listener could not keep waiting for a worker (its
// address held its share of the list, or no worker took it in time).
inline constexpr StatusPage kWaitingListBusy{503, "SERVICE UNAVAILABLE", "Server busy, please try again",
                                             "Retry-After: 2\r\n"};
// A WebSocket channel refused before the switch: an HTTP/1.1 reply, as the
// switch would have been, so that WebSocket clients read its status; the
// code, the title, the seconds to wait, then the text.
inline constexpr char kChannelRefusalFormat[] =
    "HTTP/1.1 {} {}\r\nConnection: close\r\nRetry-After: {}\r\nContent-Type: text/html\r\n\r\n{}";
// An opening request of a WebSocket version other than 13.
inline constexpr int kWebSocketVersion = 13;
inline constexpr char kWebSocketVersionRefused[] =
    "HTTP/1.1 426 Upgrade Required\r\nSec-WebSocket-Version: 13\r\nConnection: close\r\nContent-Type: "
    "text/html\r\n\r\nThis server speaks WebSocket version 13";
// An HTTP method other than GET and POST.
inline constexpr StatusPage kMethodNotImplemented{501, "NOT IMPLEMENTED", "Only GET and POST requests are served",
                                                  "Allow: GET, POST\r\n"};
// Its texts: every place is taken, or its address holds as many as one
// address may.
inline constexpr StatusPage kChannelsInUse{503, "SERVICE UNAVAILABLE",
                                           "Every WebSocket channel is in use, please try again later"};
inline constexpr StatusPage kChannelsOfAddressInUse{
    503, "SERVICE UNAVAILABLE", "Every WebSocket channel this address may hold is in use, please try again later"};
// A page or script that would open a session while no slot may be taken
// (every one in use by other addresses, or logged in): a slot nobody uses
// may be taken once it has gone unused for 5 s.
inline constexpr StatusPage kNoSessionFree{503, "SERVICE UNAVAILABLE",
                                           "Every web session is in use by another address, please try again later",
                                           "Retry-After: 5\r\n"};

// The access-denied reply to a peer that is not on the white list, in its
// pieces; the peer's address goes between the last two.
inline constexpr char kDeniedHead[] =
    "HTTP/1.0 403 FORBIDDEN\r\nContent-Type: text/html; charset=UTF-8\r\nCache-Control: no-cache, no-store, "
    "must-revalidate\r\nPragma: no-cache\r\nExpires: 0\r\n\r\n";
inline constexpr char kDeniedBodyStart[] = "<HTML><TITLE>Error</TITLE><BODY>";
inline constexpr char kDeniedExplanation[] =
    "<H1>Access denied.</H1>Your IP address is not whitelisted. Please add your IP address using the following "
    "format(comma or space separated for multiple entries):<BR/><BR/>"
    "<TT>127.0.0.1</TT> Only from localhost<BR/>"
    "<TT>192.168.100.127</TT> A specific address<BR/>"
    "<TT>172.22.16.0/24</TT> Subnet(anything that starts with 172.22.16.)<BR/>"
    " <TT>172.22.16/24</TT> Alternative notation<BR/>"
    " <TT>172.22.16.*</TT> Alternative notation<BR/>"
    "<TT>127.0.0.1 192.168/16 203.0.113.45</TT> Example of a complete whitelist.<BR/><BR/>"
    "127.0.0.1 is always whitelisted, regardless of the settings here.<BR/><BR/>";
inline constexpr char kDeniedAddressStart[] = "<b>Your IP address is: ";
inline constexpr char kDeniedAddressEnd[] = "</b><BR/>";
inline constexpr char kDeniedBodyEnd[] = "</BODY></HTML>\r\n\r\n";

// The black page of the classic interface's right frame, after its head.
inline constexpr char kEmptyPageStart[] = "<html><body bgcolor=#000000>";
inline constexpr char kEmptyPageLogo[] =
    "<table cellpadding=0 cellspacing=0 border=0 width=100% height=100%><tr valign=middle><td align=center>"
    "<img src=\"/image/tarnwell.png\" width=\"75%\"></td></tr></table>";
inline constexpr char kEmptyPageEnd[] = "</body></html>";

// What a load of the interface that names another site (its Referer alone)
// gets instead of a session: a page that loads the interface again from
// this site, relative to its own path (so under an instance prefix too).
inline constexpr char kLoadAsOwnPage[] =
    "<html><head><meta http-equiv=\"refresh\" content=\"0; url=tw\"><title>Travox web interface</title></head>"
    "<body><a href=\"tw\">Travox web interface</a></body></html>";

// Content types of the web folder and the stored files, by the name's end.
inline constexpr char kTypeHtml[] = "text/html; charset=UTF-8";
inline constexpr char kTypeScript[] = "application/javascript; charset=UTF-8";
inline constexpr char kTypeJson[] = "application/json";
inline constexpr char kTypeScriptLatin1[] = "application/javascript; charset=ISO-8859-1";
inline constexpr char kTypePng[] = "image/png";
inline constexpr char kTypeGif[] = "image/gif";
inline constexpr char kTypeIcon[] = "image/x-icon";

// The content type for a file name: the first ending of the table that the
// name ends with, with at least one character before it (letter case
// matters). Null when no ending matches.
const char* ContentTypeForName(const char* name);

// The 200 head with the content type and the cache lines, the gzip line
// when asked, and for a page (text/html) the lines that keep it out of
// other sites' frames; returns its length (the head always fits
// kOkHeadLimit).
size_t FormatOkHead(char (&out)[kOkHeadLimit], const char* contentType, bool cacheable, bool gzip);

}  // namespace web
