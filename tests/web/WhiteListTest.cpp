/*
 * Checks how the web server's address list reads its text and which peers it then admits. The
 * fixture's Parse runs one text through the shared list, catches the log lines of that run and
 * returns the entries after the built-in loopback entry. The tests then compare these entries, the
 * refusals in the log and the answers for single peers. Each Parse replaces both the list and the
 * caught log, so checks belong right after the Parse they are about.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/LogCapture.h"
#include "platform/Socket.h"
#include "web/WhiteList.h"

namespace {

using web::WhiteList;

// The result is dereferenced unchecked, so pass only full dotted addresses that parse; the list's
// short forms such as "192.168/16" go through Parse instead.
uint32_t Ip(const char* text) { return *platform::ParseIpv4(text); }

// An expected entry: the address with left-out octets as zeros, and the number of leading bits a
// peer must share with it.
struct Entry {
  const char* address;
  int bits;
};

class WhiteListTest : public ::testing::Test {
 protected:
  // Parses with a logger of its own, so that the refusals can be checked;
  // returns the entries after entry 0.
  std::vector<std::pair<uint32_t, int>> Parse(const std::string& text) {
    Penwick::Logger logger;
    auto capture = std::make_shared<Penwick::LogCapture>();
    logger.AddSink(capture);
    logger.Enable();
    // The list reports through the default logger, so this must be in place before the text is
    // parsed.
    Penwick::SetDefaultLogger(&logger);
    list_.Parse(text.c_str());
    logger.Stop();
    // The logger is a local of this method; the default must stop pointing to it before it is
    // destroyed.
    Penwick::SetDefaultLogger(nullptr);
    log_ = capture->Lines();
    std::vector<std::pair<uint32_t, int>> out;
    // Entry 0 is loopback with all 32 bits for every text, even an empty one, so it is checked
    // here once and left out of the result.
    EXPECT_EQ(list_.entry(0).address, Ip("127.0.0.1"));
    EXPECT_EQ(list_.entry(0).prefixBits, 32);
    for (int i = 1; i < list_.count(); ++i) out.emplace_back(list_.entry(i).address, list_.entry(i).prefixBits);
    return out;
  }
  // Looks only at the lines of the last Parse; a later Refresh adds nothing to them.
  bool Logged(const std::string& text) const {
    for (const auto& line : log_)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  WhiteList list_;
  std::vector<std::string> log_;
};

TEST_F(WhiteListTest, NotationsGiveTheirEntries) {
  struct Case {
    const char* text;
    std::vector<Entry> entries;
  };
  // Each wildcard at the end takes 8 bits off 32, so "10.1.*.*" gives 16, while an inner one
  // counts as octet 0. Octets left out at the back are zeros and do not shorten the prefix:
  // "192.168" stays at 32 bits. Repeated entries are kept, in the order of the text.
  const std::vector<Case> cases = {
      {"", {}},
      {" ,; ", {}},
      {"10.1.2.3", {{"10.1.2.3", 32}}},
      {"192.168/16", {{"192.168.0.0", 16}}},
      {"172.22.16.0/24 172.22.16/24 172.22.16.*", {{"172.22.16.0", 24}, {"172.22.16.0", 24}, {"172.22.16.0", 24}}},
      {"10.1.*.*", {{"10.1.0.0", 16}}},
      {"10.*.0.*", {{"10.0.0.0", 24}}},  // wildcards count from the back only
      {"192.*.1.2", {{"192.0.1.2", 32}}},
      {"192.*.*.* 192.0.0.0/8 192/8", {{"192.0.0.0", 8}, {"192.0.0.0", 8}, {"192.0.0.0", 8}}},
      {"*.*.*.*", {{"0.0.0.0", 0}}},
      {"0.0.0.0/0", {{"0.0.0.0", 0}}},
      {"*", {{"0.0.0.0", 32}}},          // one wildcard is not four
      {"192.168", {{"192.168.0.0", 32}}},  // two octets name one address
      {"/24", {{"0.0.0.0", 24}}},
      {".5", {{"5.0.0.0", 32}}},
      {"10.0.0.1,10.0.0.2;10.0.0.3 10.0.0.4",
       {{"10.0.0.1", 32}, {"10.0.0.2", 32}, {"10.0.0.3", 32}, {"10.0.0.4", 32}}},
      {"127.0.0.1", {{"127.0.0.1", 32}}},
  };
  for (const Case& c : cases) {
    const auto entries = Parse(c.text);
    // Stops the test on a wrong count, since the loop below indexes both vectors by the same i.
    ASSERT_EQ(entries.size(), c.entries.size()) << c.text;
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].first, Ip(c.entries[i].address)) << c.text << " entry " << i;
      EXPECT_EQ(entries[i].second, c.entries[i].bits) << c.text << " entry " << i;
    }
    EXPECT_TRUE(log_.empty()) << c.text;
  }
}

// Entries that do not parse are refused with a log line, never wrapped or
// widened; the entries around them still count.
TEST_F(WhiteListTest, RefusesEntriesThatDoNotParseAndSaysWhy) {
  struct Case {
    const char* entry;
    const char* reason;
  };
  const Case cases[] = {
      {"1.2.3.4.5", "more than four octets"},
      {"1.2.3.4/24.5", "a dot after the bit count"},
      {"300.1.1.1", "an octet above 255"},
      {"1.2.3.256", "an octet above 255"},
      {"10.0.0.0/", "a slash without a bit count"},
      {"10.0.0.0/33", "a bit count above 32"},
      {"10.0.0.0/40", "a bit count above 32"},
      {"10.0.0.0/8/8", "a second slash"},
      {"10.0.0.0/*", "a wildcard in the bit count"},
      {"10.1.2.3x", "a character that belongs to no address notation"},
      {"localhost", "a character that belongs to no address notation"},
      {"...", "no address"},
      {"10.0.0.1\n10.0.0.2", "a character that belongs to no address notation"},
  };
  for (const Case& c : cases) {
    // The neighbours on both sides show that reading resumes after the refused entry. They are
    // full addresses, so they admit none of the peers tried below.
    const auto entries = Parse(std::string("10.9.9.9 ") + c.entry + " 10.8.8.8");
    ASSERT_EQ(entries.size(), 2u) << c.entry;
    EXPECT_EQ(entries[0].first, Ip("10.9.9.9")) << c.entry;
    EXPECT_EQ(entries[1].first, Ip("10.8.8.8")) << c.entry;
    std::string shown = c.entry;  // a log line shows control characters as '?'
    for (char& ch : shown) ch = ch == '\n' ? '?' : ch;
    EXPECT_TRUE(Logged("\"" + shown + "\" refused: " + c.reason)) << c.entry;
    for (const char* peer : {"0.0.0.0", "10.1.2.3", "44.1.1.1", "1.2.4.44", "203.0.113.45"}) {
      EXPECT_FALSE(list_.IsWhiteListed(Ip(peer))) << c.entry << " admits " << peer;
    }
  }
}

TEST_F(WhiteListTest, MatchesPeersByTheirLeadingBits) {
  struct Case {
    const char* text;
    const char* peer;
    bool admitted;
  };
  const Case cases[] = {
      {"", "127.0.0.1", true},  // always, whatever the text says
      {"", "127.0.0.2", false},
      {"", "192.168.1.10", false},
      {"10.0.0.0/8", "10.255.255.255", true},
      {"10.0.0.0/8", "11.0.0.0", false},
      {"10.0.0.0/8", "10.0.0.5", true},
      {"10.0.0.0/32", "10.0.0.5", false},
      {"10.0.0.5", "10.0.0.5", true},
      {"172.22.16.*", "172.22.16.200", true},
      {"172.22.16.*", "172.22.17.1", false},
      {"192.168/16", "192.168.255.1", true},
      {"192.168/16", "192.169.0.1", false},
      {"0.0.0.0/1", "127.255.255.255", true},
      {"0.0.0.0/1", "128.0.0.0", false},
      {"10.1.2.3 *.*.*.*", "203.0.113.45", true},
      {"0.0.0.0/0", "203.0.113.45", true},
      {"*", "203.0.113.45", false},
  };
  for (const Case& c : cases) {
    Parse(c.text);
    EXPECT_EQ(list_.IsWhiteListed(Ip(c.peer)), c.admitted) << c.text << " / " << c.peer;
  }
}

TEST_F(WhiteListTest, KeepsAtMost2047EntriesFromTheText) {
  // The shortest entries, so that more than 2047 fit the text.
  std::string text;
  for (int i = 0; i < 2047; ++i) text += "7 ";
  for (int i = 0; i < 53; ++i) text += "9 ";
  // 2100 entries of two characters make 4200, well below the 8192 that are read, so the entry
  // limit is what cuts here.
  const auto entries = Parse(text);
  ASSERT_EQ(entries.size(), 2047u);
  EXPECT_EQ(entries.back().first, Ip("7.0.0.0"));
  EXPECT_FALSE(list_.IsWhiteListed(Ip("9.0.0.0")));
  EXPECT_TRUE(Logged("53 entries beyond the first 2047 ignored"));
}

TEST_F(WhiteListTest, RefreshParsesOnlyAChangedTextAndReadsAtMost8192Characters) {
  Parse("10.0.0.1");
  // False means the text is the one already parsed and the list stays as it is; true means it was
  // parsed anew, and the old entries are gone rather than added to.
  EXPECT_FALSE(list_.Refresh("10.0.0.1"));
  EXPECT_TRUE(list_.Refresh("10.0.0.2"));
  EXPECT_TRUE(list_.IsWhiteListed(Ip("10.0.0.2")));
  EXPECT_FALSE(list_.IsWhiteListed(Ip("10.0.0.1")));

  // Characters beyond the limit are not read: the entry cut there counts as written.
  std::string text(WhiteList::kTextLimit - 8, ' ');
  text += "10.0.0.99";
  Parse(text);
  EXPECT_TRUE(list_.IsWhiteListed(Ip("10.0.0.9")));
  EXPECT_FALSE(list_.IsWhiteListed(Ip("10.0.0.99")));
  EXPECT_FALSE(list_.Refresh((text + " 10.0.0.7").c_str())) << "only the first 8192 characters are compared";
}

}  // namespace
