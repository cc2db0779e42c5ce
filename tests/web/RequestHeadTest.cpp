/*
 * Runs the server's request-head parser, path table, file-name rules, reply-head formatter and
 * log-line helpers as plain calls, with no socket or running server. Most tests walk a table of
 * inputs and expected results in one loop and print the row's input or name when a check fails.
 * Request text goes into writable memory before ParseRequestHead sees it, and the result is
 * examined while that memory is still alive. The tests share no state, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <climits>
#include <utility>
#include <string>
#include <vector>

#include "web/FileRoutes.h"
#include "web/HttpServer.h"
#include "web/LogPages.h"
#include "web/Replies.h"
#include "web/RequestHead.h"

namespace {

using web::Route;

// HeadComplete takes the data, the index where the search starts and the total size. It only
// reports whether an end is present, so bytes after the end, such as "body", do not matter.
TEST(RequestHead, EndsAtCrLfCrLfOrTwoCarriageReturns) {
  struct Case {
    std::string data;
    bool complete;
  };
  // The false rows are near misses. "\r\n\r" is one byte short and its two carriage returns are
  // not adjacent, while "\n\n" holds no carriage return at all. The last row shows that two bytes
  // are enough, with no request line before them.
  const Case cases[] = {
      {"GET / HTTP/1.0\r\n\r\n", true},
      {"GET / HTTP/1.0\r\nHost: x\r\n\r\nbody", true},
      {"GET / HTTP/1.0\r\r", true},
      {"GET / HTTP/1.0\r\n\r", false},
      {"GET / HTTP/1.0\n\n", false},
      {"GET / HTTP/1.0\r\n", false},
      {"GET / HTTP/1.0\r", false},
      {"\r\r", true},
  };
  for (const Case& c : cases) EXPECT_EQ(web::HeadComplete(c.data.data(), 0, c.data.size()), c.complete) << c.data;

  // An end split over two receives: the search starts 4 bytes before the new data.
  const std::string split = "GET /log HTTP/1.0\r\n\r\n";
  const size_t first = split.size() - 1;  // ends in CR LF CR
  EXPECT_FALSE(web::HeadComplete(split.data(), 0, first));
  // The text is 21 bytes, so first is 20 and this search starts at 16, just before the end's first
  // CR at 17. The bytes from 20 on hold only the final LF, which is no end by itself.
  EXPECT_TRUE(web::HeadComplete(split.data(), first - 4, split.size()));
}

// Owns copies of what the parser found, because the buffer that was parsed is gone once Parse
// returns.
struct Parsed {
  bool accepted = false;
  std::string path;
  bool fake = false;
  // A refused request leaves this empty, so "-" appears only for an accepted request without a
  // key.
  std::string key;  // "-" for none
};

// Parses one request and copies the result out. The fields are filled only on acceptance;
// otherwise they keep their defaults.
Parsed Parse(std::string request) {
  std::vector<char> buffer(request.begin(), request.end());
  // The NUL lies beyond the length passed to the parser, as in a receive buffer that is one byte
  // larger than its data. A request such as "GET /" has no blank after the path, so the path runs
  // right up to it.
  buffer.push_back('\0');
  web::RequestHead head;
  Parsed p;
  p.accepted = web::ParseRequestHead(buffer.data(), request.size(), head);
  if (p.accepted) {
    p.path = head.path;
    p.fake = head.fake;
    // A std::string must not be built from a null pointer, so a missing key is turned into a
    // visible mark first.
    p.key = head.webSocketKey != nullptr ? head.webSocketKey : "-";
  }
  return p;
}

TEST(RequestHead, ReadsMethodPathAndWebSocketKey) {
  struct Case {
    std::string request;
    bool accepted;
    std::string path;
    // Rows that say nothing about a key expect none.
    std::string key = "-";
  };
  // The method matches in any letter case but needs a blank or tab after it, so "GETX" and
  // "GET/log" are refused. The path ends at a blank, tab, CR or the end of the data and keeps its
  // query. The product prefix goes together with everything before it, once:
  // "/x/tarnwell/tarnwell/y" becomes "/tarnwell/y". It counts only as a whole path part, so
  // "/tarnwellx" is passed over and the search goes on.
  const std::vector<Case> cases = {
      {"GET /log HTTP/1.0\r\n\r\n", true, "/log"},
      {"get /log HTTP/1.0\r\n\r\n", true, "/log"},
      {"GeT\t/log HTTP/1.0\r\n\r\n", true, "/log"},
      {"GET    \t /log HTTP/1.0\r\n\r\n", true, "/log"},
      {"POST /json-1/%7B%7D HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello", true, "/json-1/%7B%7D"},
      {"pOsT /x\r\n\r\n", true, "/x"},
      {"GET /", true, "/"},
      {"GET /objects.js?123 HTTP/1.0\r\n\r\n", true, "/objects.js?123"},
      {"GET /a\tb", true, "/a"},
      {"GET /a\rb", true, "/a"},
      {"HEAD /log HTTP/1.0\r\n\r\n", false, ""},
      {"PUT /log HTTP/1.0\r\n\r\n", false, ""},
      {"OPTIONS /log HTTP/1.0\r\n\r\n", false, ""},
      {"GETX /log HTTP/1.0\r\n\r\n", false, ""},
      {"GET/log HTTP/1.0\r\n\r\n", false, ""},
      {"POS /log", false, ""},
      {"GET", false, ""},
      // The product prefix is looked for in the path only.
      {"GET /tarnwell/log HTTP/1.0\r\n\r\n", true, "/log"},
      {"GET /x/tarnwell/tarnwell/y HTTP/1.0\r\n\r\n", true, "/tarnwell/y"},
      {"GET /tarnwell HTTP/1.0\r\n\r\n", true, ""},
      {"GET /proxy/tarnwell/stream HTTP/1.0\r\n\r\n", true, "/stream"},
      {"GET /image/tarnwell.png HTTP/1.0\r\n\r\n", true, "/image/tarnwell.png"},
      {"GET /tarnwellx/tarnwell/log HTTP/1.0\r\n\r\n", true, "/log"},
      {"GET /left/ HTTP/1.0\r\nReferer: http://h/tarnwell/right/\r\n\r\n", true, "/left/"},
      // The key: any letter case, blanks and colons after the name.
      {"GET /websocket HTTP/1.1\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n", true, "/websocket",
       "dGhlIHNhbXBsZSBub25jZQ=="},
      {"GET / HTTP/1.1\r\nsec-websocket-key : :\tabc \r\n\r\n", true, "/", "abc"},
      {"GET / HTTP/1.1\r\nSec-WebSocket-Key:\r\n\r\n", true, "/", "-"},
      {"GET /Sec-WebSocket-Key:x HTTP/1.1\r\n\r\n", true, "/Sec-WebSocket-Key:x", "-"},
  };
  for (const Case& c : cases) {
    const Parsed p = Parse(c.request);
    EXPECT_EQ(p.accepted, c.accepted) << c.request;
    // A refused request has no path or key to compare: its key is empty, while the row's default
    // is "-". A wrong verdict has already been reported above.
    if (!c.accepted || !p.accepted) continue;
    EXPECT_EQ(p.path, c.path) << c.request;
    EXPECT_EQ(p.key, c.key) << c.request;
  }
  // Only the bare word in the path's place, in capitals and without a slash, sets the flag. The
  // next two lines show that removing the product prefix does not bring it about either.
  EXPECT_TRUE(Parse("GET FAKEWEBSOCKET HTTP/1.0\r\n\r\n").fake);
  EXPECT_FALSE(Parse("GET /tarnwell/FAKEWEBSOCKET\r\n\r\n").fake);
  EXPECT_FALSE(Parse("GET /x/tarnwellFAKEWEBSOCKET\r\n\r\n").fake);
  EXPECT_FALSE(Parse("GET /FAKEWEBSOCKET HTTP/1.0\r\n\r\n").fake);
  EXPECT_FALSE(Parse("GET fakewebsocket HTTP/1.0\r\n\r\n").fake);
}

// Instances count from 1 in the path and from 0 in the result, so "/instance3" gives 2. A missing
// number and the number 0 both give 0.
TEST(RequestHead, InstancePrefixAndPathNumbers) {
  struct Case {
    const char* path;
    const char* rest;
    int instance;
  };
  // Only digits directly after the word belong to the prefix: "-3" stays in the rest and the
  // instance is 0. The word itself is case-sensitive, so "/Instance3/log" comes back whole.
  const Case cases[] = {
      {"/instance3/log/", "/log/", 2}, {"/instance/log", "/log", 0},   {"/instance0/log", "/log", 0},
      {"/instance12", "", 11},         {"/instance", "", 0},            {"/instanceX/log/", "X/log/", 0},
      {"/instance-3/log", "-3/log", 0}, {"/Instance3/log", "/Instance3/log", 0}, {"/log", "/log", 0},
  };
  for (const Case& c : cases) {
    std::string path = c.path;
    // No row expects -1, so a row passes only if the call sets the instance, even for a path
    // without the prefix.
    int instance = -1;
    EXPECT_STREQ(web::StripInstancePrefix(path.data(), instance), c.rest) << c.path;
    EXPECT_EQ(instance, c.instance) << c.path;
  }
  // Leading blanks and one sign are accepted and reading stops at the first other character. Text
  // without a leading number gives 0, and a number beyond the range of int gives the nearest limit
  // instead of wrapping round.
  EXPECT_EQ(web::PathNumber("123?x"), 123);
  EXPECT_EQ(web::PathNumber("  -1/abc"), -1);
  EXPECT_EQ(web::PathNumber("+7"), 7);
  EXPECT_EQ(web::PathNumber("x12"), 0);
  EXPECT_EQ(web::PathNumber(""), 0);
  EXPECT_EQ(web::PathNumber("99999999999999999999"), INT_MAX);
  EXPECT_EQ(web::PathNumber("-99999999999999999999"), INT_MIN);
}

TEST(RequestHead, OtherSitesAreRecognisedByFetchSiteOriginOrReferer) {
  struct Case {
    std::string headers;
    bool crossSite;
  };
  const Case cases[] = {
      {"", false},  // curl and scripts send neither
      {"Host: 10.0.0.5:8080\r\nOrigin: http://10.0.0.5:8080\r\n", false},
      {"host: Decoder.local:8080\r\norigin: http://decoder.LOCAL:8080\r\n", false},
      {"Host: 10.0.0.5\r\nOrigin: http://10.0.0.5\r\n", false},
      {"Host: 10.0.0.5:80\r\nOrigin: http://10.0.0.5\r\n", false},
      {"Host: [::1]:8080\r\nOrigin: http://[::1]:8080\r\n", false},
      {"Sec-Fetch-Site: same-origin\r\n", false},
      {"Sec-Fetch-Site: none\r\n", false},
      {"Host: 10.0.0.5:8080\r\nOrigin: http://evil.example\r\n", true},
      {"Host: 10.0.0.5:8080\r\nOrigin: http://10.0.0.5:9090\r\n", true},
      {"Host: 10.0.0.5:8080\r\nOrigin: https://10.0.0.5:8080\r\n", false},
      {"Host: 10.0.0.5:8080\r\nOrigin: null\r\n", true},
      {"Origin: http://10.0.0.5:8080\r\n", true},  // nothing to compare with
      {"Host: 10.0.0.5:8080\r\nSec-Fetch-Site: cross-site\r\n", true},
      {"Host: a\r\nSEC-FETCH-SITE:  Cross-Site \r\n", true},
      // Another port of the same machine is another origin of the same site.
      {"Host: 127.0.0.1:8080\r\nSec-Fetch-Site: same-site\r\n", true},
      // A browser that says where a request comes from is believed: behind a
      // forwarding server that names the decoder by its own address, the
      // Origin names what the browser addressed.
      {"Host: 127.0.0.1:8080\r\nOrigin: https://decoder.example.net\r\nSec-Fetch-Site: same-origin\r\n", false},
      {"Host: 127.0.0.1:8080\r\nOrigin: http://127.0.0.1:8080\r\nSec-Fetch-Site: same-site\r\n", true},
      // A forwarding server on the scheme's own port keeps the browser's
      // name without a port.
      {"Host: decoder.example.net\r\nOrigin: https://decoder.example.net\r\n", false},
      {"Host: decoder.example.net\r\nOrigin: https://decoder.example.net:8443\r\n", true},
      // Only header lines of the head count.
      {"Host: a\r\n\r\nOrigin: http://evil.example\r\n", false},
      // A browser that sends neither names the page that asks in its
      // Referer: another host or port is another site.
      {"Host: decoder.station.local:8080\r\nReferer: http://evil.example:9999/\r\n", true},
      {"Host: decoder.station.local:8080\r\nReferer: http://decoder.station.local:8080/tw\r\n", false},
      {"Host: 10.0.0.5:8080\r\nReferer: http://10.0.0.5:9999/page\r\n", true},
      {"Host: 10.0.0.5:8080\r\nReferer: http://10.0.0.5:8080?view=2\r\n", false},
      {"Host: 10.0.0.5\r\nReferer: http://10.0.0.5/right/10178,800?5\r\n", false},
      {"Host: 10.0.0.5:8080\r\nReferer: file:///home/page.html\r\n", true},
      // Nothing to compare with: a script's head.
      {"Referer: http://evil.example/\r\n", false},
      // The browser's own word comes first.
      {"Host: 10.0.0.5:8080\r\nSec-Fetch-Site: same-origin\r\nReferer: http://evil.example/\r\n", false},
      {"Host: 10.0.0.5:8080\r\nOrigin: http://10.0.0.5:8080\r\nReferer: http://evil.example/\r\n", false},
  };
  for (const Case& c : cases) {
    // Each header line brings its own CR LF, so the one added here forms the empty line that ends
    // the head. This also holds when a row has no headers.
    const std::string head = "POST /json-1/x HTTP/1.0\r\n" + c.headers + "\r\n";
    EXPECT_EQ(web::IsCrossSiteHead(head.data(), head.size()), c.crossSite) << c.headers;
  }
}

// A browser's load that names no page at all: what a page of another site
// gets by hiding its address (no-referrer, on a plain http name). A page of
// the decoder names itself, and scripts are no browsers.
TEST(RequestHead, ABrowserLoadThatNamesNoPageIsToldApart) {
  const std::string ua = "User-Agent: Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0\r\n";
  // The flag needs a User-Agent that names Mozilla, in any letter case, and none of Referer,
  // Origin and Sec-Fetch-Site. Even "Sec-Fetch-Site: none" clears it, since the header's presence
  // is what counts.
  const std::pair<std::string, bool> cases[] = {
      {"Host: decoder.station.local:8080\r\n" + ua, true},
      {"Host: a\r\nuser-agent: mozilla/4.0\r\n", true},
      {"Host: decoder.station.local:8080\r\n" + ua + "Referer: http://decoder.station.local:8080/tw\r\n", false},
      {"Host: 127.0.0.1:8080\r\n" + ua + "Sec-Fetch-Site: same-origin\r\n", false},
      {"Host: 127.0.0.1:8080\r\n" + ua + "Sec-Fetch-Site: none\r\n", false},
      {"Host: 10.0.0.5:8080\r\n" + ua + "Origin: http://10.0.0.5:8080\r\n", false},
      {"Host: 10.0.0.5:8080\r\nUser-Agent: curl/8.5.0\r\n", false},
      {"Host: 10.0.0.5:8080\r\n", false},
      {"", false},
  };
  for (const auto& [headers, unmarked] : cases) {
    std::string head = "GET /old_objects.js?-1 HTTP/1.1\r\n" + headers + "\r\n";
    web::RequestHead parsed;
    // A refused head would leave nothing meaningful to check, so the test stops here instead of
    // going on.
    ASSERT_TRUE(web::ParseRequestHead(head.data(), head.size(), parsed)) << headers;
    EXPECT_EQ(parsed.unmarkedBrowserLoad, unmarked) << headers;
  }
}

TEST(RequestHead, HostHeaderGivesTheNameOrAddressItNames) {
  struct Case {
    std::string headers;
    std::string host;  // HostOfHeader of the head's Host value
    bool literal;
  };
  // The port, the brackets of an IPv6 address and one closing dot are dropped, while letter case
  // is kept. An IPv4 literal needs exactly four numbers: "10.0.0" is a name, and so is a longer
  // name that merely begins like an address.
  const Case cases[] = {
      {"Host: 10.0.0.5:8080\r\n", "10.0.0.5", true},
      {"host:\t192.168.1.20 \r\n", "192.168.1.20", true},
      {"Host: [::1]:8080\r\n", "::1", true},
      {"Host: [fe80::1]\r\n", "fe80::1", true},
      {"Host: localhost:8080\r\n", "localhost", false},
      {"Host: Decoder.Studio.example.\r\n", "Decoder.Studio.example", false},
      {"Host: 10.0.0.5.evil.example:8080\r\n", "10.0.0.5.evil.example", false},
      {"Host: 10.0.0\r\n", "10.0.0", false},
      {"Host: first\r\nHost: second\r\n", "first", false},  // the first one counts
      {"", "", false},
  };
  for (const Case& c : cases) {
    std::string head = "GET / HTTP/1.1\r\n" + c.headers + "\r\n";
    web::RequestHead parsed;
    ASSERT_TRUE(web::ParseRequestHead(head.data(), head.size(), parsed));
    // A string_view does not own its characters, so head and parsed must live until the checks
    // below are done.
    const std::string_view host = web::HostOfHeader(parsed.host);
    EXPECT_EQ(host, c.host) << c.headers;
    EXPECT_EQ(web::IsAddressLiteral(host), c.literal) << c.headers;
  }
  // Letter case is ignored, but the whole name must match, not just its beginning.
  EXPECT_TRUE(web::SameHostName("DeCoDeR", "decoder"));
  EXPECT_FALSE(web::SameHostName("decoder", "decoder1"));
}

TEST(PathTable, FirstMatchingEntryInItsOrder) {
  struct Case {
    const char* path;
    Route route;
  };
  // Some entries match the whole path and others only its beginning: "/tw?1" misses the exact
  // "/tw", while "/objects.jsX" still reaches its route. "/log/" must find the list before the
  // entry for files below it. Matching is case-sensitive. A path that fits no entry is a file if
  // it starts with a slash and not found otherwise.
  const Case cases[] = {
      {"/websocket", Route::kNoWebSocket},  {"/websocket/", Route::kFile},
      {"/log", Route::kLogRedirect},        {"/log/", Route::kLogList},
      {"/log/x", Route::kLogFile},          {"/logx", Route::kFile},
      {"/LOG/", Route::kFile},              {"/tw", Route::kFrameset},
      {"/tw/", Route::kFile},               {"/tw?1", Route::kFile},
      {"/objects.js", Route::kObjectsJs},   {"/objects.jsX", Route::kObjectsJs},
      {"/old_objects.js?77", Route::kOldObjectsJs},
      {"/update-1/", Route::kUpdate},       {"/updates", Route::kUpdate},
      {"/Update", Route::kFile},            {"/json5/x", Route::kJson},
      {"/left/", Route::kMenuPage},         {"/left", Route::kFile},
      {"/empty/?3", Route::kEmptyPage},     {"/right/1,2?3", Route::kSettingsPage},
      {"/image/", Route::kClassicFile},     {"/files/x", Route::kClassicFile},
      {"/Image/web__s.gif", Route::kFile},  {"/varkelimages/a.png", Route::kDeveloperImage},
      {"/favicon.ico", Route::kFavicon},    {"/favicon.ico.gz", Route::kFavicon},
      {"/", Route::kFile},                  {"/modern/", Route::kFile},
      {"", Route::kNotFound},               {"x", Route::kNotFound},
      {"FAKEWEBSOCKET", Route::kNotFound},
  };
  for (const Case& c : cases) EXPECT_EQ(web::FindRoute(c.path), c.route) << c.path;
}

TEST(FileNames, ContentTypesByEndingAndRefusedNames) {
  struct Case {
    const char* name;
    const char* type;  // null: no ending matches
  };
  // The comparison is made at the very end of the name and is case-sensitive, so "layout.json" is
  // not taken for ".js", and a query left on the name hides its ending.
  const Case cases[] = {
      {"index.html", "text/html; charset=UTF-8"},
      {"js/dynamic-min.js", "application/javascript; charset=UTF-8"},
      {"style.less", "text/css; charset=UTF-8"},
      {"a.css", "text/css"},
      {"a.png", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"favicon.ico", "image/x-icon"},
      {"images/logo.svg", "image/svg+xml"},
      {"layout.json", "application/json"},
      {"a.woff", "application/font-woff"},
      {"fonts/a.woff2", "application/font-woff2"},
      {"a.ttf", "application/octet-stream"},
      {"a.eot", "application/vnd.ms-fontobject"},
      {"a.map", "application/x-navimap"},
      {".js", nullptr},  // the ending needs a character before it
      {"Index.HTML", nullptr},
      {"index.html?x=1", nullptr},
      {"notes.txt", nullptr},
      {"settings", nullptr},
  };
  for (const Case& c : cases) {
    const char* type = web::ContentTypeForName(c.name);
    if (c.type == nullptr) {
      EXPECT_EQ(type, nullptr) << c.name;
    } else {
      EXPECT_STREQ(type, c.type) << c.name;
    }
  }
  for (const char* name : {"index.html", "css/a.css", "a.b/c.png", ""}) EXPECT_TRUE(web::IsAcceptableName(name)) << name;
  // Two dots in a row are refused anywhere, even inside "a..b.js", and so is every percent sign,
  // because "a%20b.css" fails like "%2e%2e/x.js". A leading slash and a backslash are refused too.
  for (const char* name : {"/etc/passwd", "../x.html", "a/../b.js", "a..b.js", "a\\b.js", "%2e%2e/x.js", "a%20b.css"}) {
    EXPECT_FALSE(web::IsAcceptableName(name)) << name;
  }
}

TEST(ReplyHeads, OkHeadIsByteExact) {
  // FormatOkHead is given no size, so the buffer must have the full limit that the header
  // declares.
  char head[web::kOkHeadLimit];
  // The rows fix the order of the lines as well: type, caching, encoding, then the framing lines.
  // Those last lines come with the HTML type whether or not the reply may be cached.
  const struct {
    const char* type;
    bool cacheable;
    bool gzip;
    std::string expected;
  } cases[] = {
      {"image/png", true, false, "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\nCache-Control: hmax-age=3600\r\n\r\n"},
      {"text/css", true, true,
       "HTTP/1.0 200 OK\r\nContent-Type: text/css\r\nCache-Control: hmax-age=3600\r\nContent-Encoding: gzip\r\n\r\n"},
      {"text/html; charset=UTF-8", false, false,
       "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\nCache-Control: no-cache, no-store, "
       "must-revalidate\r\nPragma: no-cache\r\nExpires: 0\r\nContent-Security-Policy: frame-ancestors "
       "'self'\r\nX-Frame-Options: SAMEORIGIN\r\n\r\n"},
      {"text/html; charset=UTF-8", true, true,
       "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\nCache-Control: hmax-age=3600\r\n"
       "Content-Encoding: gzip\r\nContent-Security-Policy: frame-ancestors 'self'\r\nX-Frame-Options: "
       "SAMEORIGIN\r\n\r\n"},
  };
  for (const auto& c : cases) {
    const size_t n = web::FormatOkHead(head, c.type, c.cacheable, c.gzip);
    // Building the string from the returned length checks that length too and does not rely on a
    // closing NUL.
    EXPECT_EQ(std::string(head, n), c.expected);
  }
}

TEST(LogPages, LineColoursFollowTheLevelName) {
  struct Case {
    std::string line;
    const char* colour;
    bool bold;
  };
  // The stamp is 24 characters long, so the level name, padded to 8 characters, starts at index
  // 24.
  const std::string stamp = "2024-03-04 03:00:01.123 ";
  // Level names are matched in lower case: "Trace" after the dashes does not get the trace colour.
  // The last two rows show that a "w" at index 23 or 25 is enough for the warning colour. Bold is
  // decided separately, as the final row has both.
  const Case cases[] = {
      {stamp + "critical: x", "#FF0000", false},
      {stamp + " warning: x", "#DF6F00", false},
      {stamp + "   debug: x", "#A0A0A0", false},
      {stamp + "   trace: x", "#808080", false},
      {stamp + "    info: x", "#009F00", false},
      {stamp + "   error: x", "#0000FF", false},
      {stamp + "--------Trace", "#0000FF", false},
      {"-- marker line", "#000000", true},
      {"short line", "#0000FF", false},
      {std::string(23, ' ') + "w", "#DF6F00", false},
      {std::string(24, 'x') + "-w", "#DF6F00", true},
  };
  for (const Case& c : cases) {
    // Starting from the opposite value makes the check below fail if the call leaves bold
    // untouched.
    bool bold = !c.bold;
    EXPECT_STREQ(WebLogPages::LineColour(c.line, bold), c.colour) << c.line;
    EXPECT_EQ(bold, c.bold) << c.line;
  }
  // Room for 15 characters and a NUL. "&lt;" and "a href=" take 11; the next escape, "&#39;",
  // would need 5 more and leave no place for the NUL, so the text ends there. The returned length
  // does not count the NUL.
  char out[16];
  EXPECT_EQ(WebLogPages::EscapeHtml("<a href='x'>&\"", out, sizeof out), 11u);
  EXPECT_STREQ(out, "&lt;a href=");  // cut before an escape that does not fit
  // The whole escaped text is 37 characters, so nothing is cut here and each of the five escapes
  // is seen.
  char wide[64];
  WebLogPages::EscapeHtml("<a href='x'>&\"", wide, sizeof wide);
  EXPECT_STREQ(wide, "&lt;a href=&#39;x&#39;&gt;&amp;&quot;");
}

}  // namespace
