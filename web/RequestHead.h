#pragma once
// Reading an HTTP request head: where it ends, the request line, the path
// and the header lines the server looks at. The parsers work in place on the
// worker's request buffer (the received bytes followed by a NUL) and never
// read past it.
#include <cstddef>
#include <string_view>

namespace web {

// True when the head ends within data[0, length): CR LF CR LF, or two
// carriage returns in a row. Only the bytes from `from` on are searched
// (a caller that appends to the data passes the old length minus 3, so that
// an end split over two receives is found); a bare LF LF does not count.
bool HeadComplete(const char* data, size_t from, size_t length);
// Where the head that HeadComplete finds ends: the offset right behind its
// blank line; 0 when the head is not complete.
size_t HeadEnd(const char* data, size_t from, size_t length);

struct RequestHead {
  // The path: a NUL-terminated text inside the buffer, query part included,
  // neither decoded nor normalised.
  char* path = nullptr;
  // The path began with "FAKEWEBSOCKET": the connection speaks frames of a
  // fixed size without the upgrade.
  bool fake = false;
  // The Sec-WebSocket-Key value, NUL-terminated in place; null when the head
  // carries none (or an empty one).
  const char* webSocketKey = nullptr;
  // The Sec-WebSocket-Version number; -1 when the head carries none or no
  // number.
  int webSocketVersion = -1;
  // The head names another origin: Sec-Fetch-Site "cross-site" or
  // "same-site"; from a browser that sends no Sec-Fetch-Site, an Origin
  // header whose host or port differ from the Host header (or a null
  // origin); from one that sends neither, a Referer whose host or port
  // differ from the Host header's. A head with none of them (curl, scripts)
  // names none.
  bool crossSite = false;
  // crossSite, named by the Referer alone: the browser does not say whether
  // it follows a link or loads a frame, image or script.
  bool crossSiteByReferer = false;
  // Sec-Fetch-Dest: document: the browser loads a page into its window (a
  // link followed, an address typed), not into a frame, a script or a request.
  bool documentLoad = false;
  // A browser's request (a User-Agent of "Mozilla/...", as every browser
  // sends) that says nothing of where it comes from: no Sec-Fetch-Site, no
  // Origin, no Referer. The decoder's own pages always name themselves in a
  // Referer at least; a page of another site that asks for no referrer, on
  // an address its browser does not count as secure, sends none of them.
  bool unmarkedBrowserLoad = false;
  // The Host header's value, blanks trimmed (a view into the buffer, valid
  // while the head is); empty when the head has none.
  std::string_view host;
  // Bytes received behind the head (frames a WebSocket client sent without
  // waiting); null when there are none.
  const char* rest = nullptr;
  size_t restLength = 0;
};

// Parses the request line of the head in buffer[0, length) (buffer[length]
// is a NUL). The method must be GET or POST in either letter case, followed
// by a blank or a tab; anything else is refused (false, no reply). The path
// starts behind the method and further blanks; when a segment of the path
// is "/tarnwell" (followed by '/' or the path's end), it starts behind the
// first such segment instead. It ends at the first blank, tab, CR, LF or NUL. Writes NULs into the buffer at the ends of
// the path and of the key.
bool ParseRequestHead(char* buffer, size_t length, RequestHead& head);

// Takes an "/instance<N>" prefix off a path: the nine characters and the
// digits right behind them. The instance index is N - 1 for N above 0, else
// 0 (N read as a decimal number). Paths without the prefix are returned
// unchanged with index 0.
// Whether a head that ParseRequestHead refused begins with a method other
// than GET and POST (a token of capital letters and a blank): such a
// request is answered that it is not served.
bool HasOtherMethod(const char* buffer, size_t length);

char* StripInstancePrefix(char* path, int& instance);

// A number in a path, read as the C library reads a decimal integer:
// leading white space, an optional sign, then digits up to the first other
// character; 0 without digits. Values beyond int are held at its limits.
int PathNumber(const char* text);

// Whether the head (up to its blank line) names another site; see
// RequestHead::crossSite.
bool IsCrossSiteHead(const char* head, size_t length);

// The host name or address of a Host header value: without its port, the
// brackets of an IPv6 address and one final dot.
std::string_view HostOfHeader(std::string_view host);
// Whether a host (as HostOfHeader gives it) is an IPv4 or IPv6 address
// literal.
bool IsAddressLiteral(std::string_view host);
// Letter case aside, the same text.
bool SameHostName(std::string_view a, std::string_view b);

}  // namespace web
