#include "web/RequestHead.h"

#include <arpa/inet.h>

#include <climits>
#include <cstring>
#include <string>
#include <string_view>

namespace web {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool EndsToken(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool StartsNoCase(const char* text, const char* word) {
  for (; *word != '\0'; ++text, ++word)
    if (Lower(*text) != Lower(*word)) return false;
  return true;
}

// First occurrence of `word` in [from, end), letter case ignored; null when
// there is none.
const char* FindNoCase(const char* from, const char* end, std::string_view word) {
  for (const char* p = from; p + word.size() <= end; ++p)
    if (EqualsNoCase(std::string_view(p, word.size()), word)) return p;
  return nullptr;
}

std::string_view Trim(std::string_view v) {
  while (!v.empty() && IsBlank(v.front())) v.remove_prefix(1);
  while (!v.empty() && (IsBlank(v.back()) || v.back() == '\r')) v.remove_suffix(1);
  return v;
}

struct Authority {
  std::string_view host;
  std::string_view port;
};

// "host", "host:port", "[v6]" or "[v6]:port".
Authority SplitAuthority(std::string_view text) {
  Authority a;
  size_t colon = std::string_view::npos;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close != std::string_view::npos && close + 1 < text.size() && text[close + 1] == ':') colon = close + 1;
  } else {
    colon = text.rfind(':');
  }
  if (colon == std::string_view::npos) {
    a.host = text;
  } else {
    a.host = text.substr(0, colon);
    a.port = text.substr(colon + 1);
  }
  return a;
}

// The origin names this server when host and port agree with the Host
// header. A port left out means the scheme's own, on either side: the Host
// header has no scheme, and a forwarding server for https on 443 hands the
// browser's name on without a port.
bool SameOrigin(std::string_view origin, std::string_view host) {
  std::string_view defaultPort;
  if (origin.substr(0, 7) == "http://") {
    origin.remove_prefix(7);
    defaultPort = "80";
  } else if (origin.substr(0, 8) == "https://") {
    origin.remove_prefix(8);
    defaultPort = "443";
  } else {
    return false;  // "null" and every other form
  }
  if (host.empty()) return false;
  // A Referer goes on with a path, a query or a fragment.
  const Authority o = SplitAuthority(origin.substr(0, origin.find_first_of("/?#")));
  const Authority h = SplitAuthority(host);
  const std::string_view originPort = o.port.empty() ? defaultPort : o.port;
  const std::string_view hostPort = h.port.empty() ? defaultPort : h.port;
  return !o.host.empty() && EqualsNoCase(o.host, h.host) && originPort == hostPort;
}

}  // namespace

size_t HeadEnd(const char* data, size_t from, size_t length) {
  for (size_t p = from; p + 1 < length; ++p) {
    if (data[p] != '\r') continue;
    if (data[p + 1] == '\r') return p + 2;
    if (p + 3 < length && data[p + 1] == '\n' && data[p + 2] == '\r' && data[p + 3] == '\n') return p + 4;
  }
  return 0;
}

bool HeadComplete(const char* data, size_t from, size_t length) { return HeadEnd(data, from, length) != 0; }

namespace {

// The header fields the server looks at, up to the blank line.
struct HeadFields {
  std::string_view origin;
  bool haveOrigin = false;
  std::string_view host;
  std::string_view referer;
  bool haveReferer = false;
  bool haveFetchSite = false;
  bool otherSiteFetch = false;  // Sec-Fetch-Site: cross-site or same-site
  bool documentLoad = false;    // Sec-Fetch-Dest: document
  bool browser = false;         // User-Agent: Mozilla/...
};

// A browser that sends Sec-Fetch-Site says itself where a request comes
// from, and is believed even where a forwarding server has changed the Host
// header: "same-site" is another origin too (another port of this machine,
// say). Without it, an Origin naming another host or port (or "null") is
// another site. A browser sends neither to an address it does not count as
// secure (a plain http name on the local network) for a page's images,
// scripts and frames; its Referer then names the page that asked, and one
// of another host or port (or of no http page) is another site. A head
// without a Host has nothing to compare a Referer with: browsers always send
// one, scripts need not.
bool NamesOtherSite(const HeadFields& f) {
  if (f.haveFetchSite) return f.otherSiteFetch;
  if (f.haveOrigin) return !SameOrigin(f.origin, f.host);
  return f.haveReferer && !f.host.empty() && !SameOrigin(f.referer, f.host);
}

// Only the Referer names the other site: the browser did not say what it
// loads, nor from where.
bool OtherSiteByRefererOnly(const HeadFields& f) { return !f.haveFetchSite && !f.haveOrigin && NamesOtherSite(f); }

HeadFields ReadHeadFields(const char* head, size_t length) {
  HeadFields f;
  std::string_view text(head, length);
  const size_t firstBreak = text.find('\n');
  if (firstBreak == std::string_view::npos) return f;
  text.remove_prefix(firstBreak + 1);
  bool haveHost = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (Trim(line).empty()) break;  // the blank line ends the head
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = Trim(line.substr(0, colon));
    const std::string_view value = Trim(line.substr(colon + 1));
    if (EqualsNoCase(name, "Sec-Fetch-Site")) {
      f.haveFetchSite = true;
      if (EqualsNoCase(value, "cross-site") || EqualsNoCase(value, "same-site")) f.otherSiteFetch = true;
    } else if (EqualsNoCase(name, "Sec-Fetch-Dest")) {
      f.documentLoad = EqualsNoCase(value, "document");
    } else if (EqualsNoCase(name, "Origin")) {
      f.origin = value;
      f.haveOrigin = true;
    } else if (EqualsNoCase(name, "Referer")) {
      f.referer = value;
      f.haveReferer = true;
    } else if (EqualsNoCase(name, "User-Agent")) {
      f.browser = value.size() >= 8 && EqualsNoCase(value.substr(0, 8), "Mozilla/");
    } else if (EqualsNoCase(name, "Host") && !haveHost) {
      // The first one counts.
      f.host = value;
      haveHost = true;
    }
  }
  return f;
}

}  // namespace

bool IsCrossSiteHead(const char* head, size_t length) {
  return NamesOtherSite(ReadHeadFields(head, length));
}

std::string_view HostOfHeader(std::string_view host) {
  std::string_view name = SplitAuthority(host).host;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') return name.substr(1, name.size() - 2);
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

bool IsAddressLiteral(std::string_view host) {
  if (host.empty() || host.size() > 63) return false;
  const std::string text(host);
  unsigned char address[16];
  return ::inet_pton(AF_INET, text.c_str(), address) == 1 || ::inet_pton(AF_INET6, text.c_str(), address) == 1;
}

bool SameHostName(std::string_view a, std::string_view b) { return EqualsNoCase(a, b); }

bool ParseRequestHead(char* buffer, size_t length, RequestHead& head) {
  head = RequestHead{};
  if (length < 4) return false;
  size_t p;
  if (StartsNoCase(buffer, "GET") && IsBlank(buffer[3])) {
    p = 4;
  } else if (length >= 5 && StartsNoCase(buffer, "POST") && IsBlank(buffer[4])) {
    p = 5;
  } else {
    return false;
  }
  while (p < length && IsBlank(buffer[p])) ++p;
  size_t end = p;
  while (end < length && !EndsToken(buffer[end])) ++end;
  // A forwarding server may mount the interface under ".../tarnwell/": the
  // path starts behind the first "/tarnwell" that ends a segment of the path
  // (never in a header line, and never in a file name such as the logo's).
  for (size_t from = p; from < end;) {
    const char* found = static_cast<const char*>(memmem(buffer + from, end - from, "/tarnwell", 9));
    if (found == nullptr) break;
    const size_t behind = static_cast<size_t>(found - buffer) + 9;
    if (behind == end || buffer[behind] == '/') {
      p = behind;
      break;
    }
    from = behind;
  }
  char* path = buffer + p;
  head.fake = end - p >= 13 && std::memcmp(path, "FAKEWEBSOCKET", 13) == 0;
  const HeadFields fields = ReadHeadFields(buffer, length);
  head.crossSite = NamesOtherSite(fields);
  head.crossSiteByReferer = OtherSiteByRefererOnly(fields);
  head.documentLoad = fields.documentLoad;
  head.unmarkedBrowserLoad = fields.browser && !fields.haveFetchSite && !fields.haveOrigin && !fields.haveReferer;
  head.host = fields.host;

  if (const char* name = FindNoCase(buffer + end, buffer + length, "Sec-WebSocket-Version")) {
    size_t k = static_cast<size_t>(name - buffer) + 21;
    while (k < length && (IsBlank(buffer[k]) || buffer[k] == ':')) ++k;
    int version = 0;
    size_t digits = 0;
    for (; k < length && digits < 4 && buffer[k] >= '0' && buffer[k] <= '9'; ++k, ++digits) {
      version = version * 10 + (buffer[k] - '0');
    }
    if (digits > 0 && (k == length || EndsToken(buffer[k]))) head.webSocketVersion = version;
  }
  if (const char* name = FindNoCase(buffer + end, buffer + length, "Sec-WebSocket-Key")) {
    size_t k = static_cast<size_t>(name - buffer) + 17;
    while (k < length && (IsBlank(buffer[k]) || buffer[k] == ':')) ++k;
    size_t keyEnd = k;
    while (keyEnd < length && !EndsToken(buffer[keyEnd])) ++keyEnd;
    if (keyEnd > k) {
      buffer[keyEnd] = '\0';
      head.webSocketKey = buffer + k;
    }
  }
  buffer[end] = '\0';
  head.path = path;
  return true;
}

bool HasOtherMethod(const char* buffer, size_t length) {
  size_t n = 0;
  while (n < length && n < 16 && buffer[n] >= 'A' && buffer[n] <= 'Z') ++n;
  if (n == 0 || n >= length || !IsBlank(buffer[n])) return false;
  const std::string_view method(buffer, n);
  return method != "GET" && method != "POST";
}

char* StripInstancePrefix(char* path, int& instance) {
  instance = 0;
  if (std::strncmp(path, "/instance", 9) != 0) return path;
  const int n = PathNumber(path + 9);
  instance = n > 0 ? n - 1 : 0;
  char* p = path + 9;
  while (*p >= '0' && *p <= '9') ++p;
  return p;
}

int PathNumber(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  long long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    if (value <= static_cast<long long>(INT_MAX) + 1) value = value * 10 + (*text - '0');
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace web
