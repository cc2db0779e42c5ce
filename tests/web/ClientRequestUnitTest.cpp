// The pieces of the client requests without a server: the session table,
// the update word list, the widget record and the JSON set request with its
// status members, on a tree of real parameter objects.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "dsp/OldSamples.h"
#include "params/PWave.h"
#include "params/WaveCanvas.h"
#include "platform/System.h"
#include "tests/web/ParamFixture.h"
#include "web/JsonReply.h"
#include "web/JsonRequest.h"
#include "web/SessionTable.h"
#include "web/UpdateRequest.h"
#include "web/WebConnection.h"

namespace {

using webtest::ParamWebModel;

// ---- sessions ----------------------------------------------------------------

constexpr uint32_t kHere = 0x7F000001;   // 127.0.0.1
constexpr uint32_t kThere = 0xC0000207;  // 192.0.2.7

TEST(SessionTable, AllocationAgeingAndEviction) {
  web::SessionTable table;
  // Fresh: nothing is found and nothing ages.
  EXPECT_EQ(table.Find(5, kHere, 0), -1);
  EXPECT_EQ(table.age(0), -1);

  std::vector<int32_t> ids;
  for (int i = 0; i < web::SessionTable::kSlots; ++i) {
    const auto a = table.Allocate(kHere, 0);
    EXPECT_EQ(a.client, 2 * i + 3);
    EXPECT_EQ(table.age(i), 0);
    ids.push_back(a.id);
  }
  // Every allocation aged the slots before it once.
  EXPECT_EQ(table.age(0), 12);
  EXPECT_EQ(table.age(12), 0);
  // A look-up ages every slot and rejuvenates the one found; an unknown id
  // ages them too.
  EXPECT_EQ(table.Find(ids[0], kHere, 0), 3);
  EXPECT_EQ(table.age(0), 0);
  EXPECT_EQ(table.age(1), 12);
  EXPECT_EQ(table.Find(-7, kHere, 0), -1);
  EXPECT_EQ(table.age(0), 1);
  // The 14th session takes the slot unused longest (slot 1 now), and its
  // old id is no longer found.
  const auto fourteenth = table.Allocate(kHere, 0);
  EXPECT_EQ(fourteenth.client, 5);
  EXPECT_EQ(table.Find(ids[1], kHere, 0), -1);
  EXPECT_EQ(table.Find(fourteenth.id, kHere, 0), 5);
}

TEST(SessionTable, ASessionBelongsToTheAddressThatOpenedIt) {
  web::SessionTable table;
  const auto here = table.Allocate(kHere, 0);
  const auto there = table.Allocate(kThere, 0);
  EXPECT_EQ(table.peer(0), kHere);
  EXPECT_EQ(table.peer(1), kThere);
  // Named from the other address it is no session, and it is not kept
  // young by that.
  EXPECT_EQ(table.Find(here.id, kThere, 0), -1);
  EXPECT_EQ(table.Find(there.id, kHere, 0), -1);
  EXPECT_EQ(table.age(0), 3);
  EXPECT_EQ(table.Find(here.id, kHere, 0), here.client);
  EXPECT_EQ(table.Find(there.id, kThere, 0), there.client);
  // A slot taken over belongs to its new address.
  for (int i = 2; i < web::SessionTable::kSlots; ++i) table.Allocate(kHere, 0);
  const auto taken = table.Allocate(kHere, 0);
  EXPECT_EQ(taken.client, here.client);
  EXPECT_EQ(table.peer(0), kHere);
}

TEST(SessionTable, IdsAreNeverZeroNorGivenTwice) {
  // A generator that repeats itself and offers 0 and -1's bit pattern.
  const std::vector<uint32_t> draws = {0, 7, 7, 0xFFFFFFFFu, 0x80000000u, 7, 9, 9, 11, 12, 13, 14, 15, 16, 17,
                                       18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28};
  size_t next = 0;
  web::SessionTable table([&] { return draws[next++ % draws.size()]; });
  std::set<int32_t> seen;
  for (int i = 0; i < 20; ++i) {
    const int32_t id = table.Allocate(kHere, 0).id;
    EXPECT_GT(id, 0);
    EXPECT_TRUE(seen.insert(id).second) << id;
  }
  // The real generator.
  web::SessionTable real;
  for (int i = 0; i < 100; ++i) {
    const int32_t id = real.Allocate(kHere, 0).id;
    EXPECT_GT(id, 0);
    EXPECT_TRUE(seen.insert(id).second);
  }
}

// After a log-in a session goes on only as an id that no session holds,
// its own present one included, and that the table never gave out: whoever
// knew an id before the log-in acts with none of its rights. An id that may
// not be taken ends the session.
TEST(SessionTable, ALogInMovesItsSessionOnlyToAnIdNobodyHolds) {
  const struct {
    const char* what;
    int next;  // 0: a fresh id; 1: the session's own; 2: the other session's; 3: not positive
    bool moved;
  } cases[] = {{"fresh", 0, true}, {"its own", 1, false}, {"another's", 2, false}, {"not positive", 3, false}};
  for (const auto& c : cases) {
    web::SessionTable table;
    const auto own = table.Allocate(kHere, 0);
    const auto other = table.Allocate(kHere, 0);
    const int32_t next = c.next == 0 ? 0x5e550001 : c.next == 1 ? own.id : c.next == 2 ? other.id : -1;
    EXPECT_EQ(table.Rename(own.client, next), c.moved) << c.what;
    EXPECT_EQ(table.Find(own.id, kHere, 0), -1) << "the id before, " << c.what;
    EXPECT_EQ(table.Find(other.id, kHere, 0), other.client) << c.what;
    EXPECT_EQ(table.IdOf(own.client) == next, c.moved) << c.what;
    if (c.moved) {
      EXPECT_EQ(table.Find(next, kHere, 0), own.client) << c.what;
    }
    EXPECT_NE(table.IdOf(own.client), own.id) << c.what;
  }
  // Nor an id that the table gave to a session since taken over: whoever
  // opened that session knows it.
  web::SessionTable table;
  std::vector<web::SessionTable::Allocation> opened;
  for (int i = 0; i <= web::SessionTable::kSlots; ++i) opened.push_back(table.Allocate(kHere, 0));
  for (const auto& a : opened) EXPECT_TRUE(table.GivenOut(a.id)) << a.id;
  const auto& last = opened.back();
  ASSERT_EQ(last.client, opened.front().client) << "the last session took the first one's slot";
  EXPECT_FALSE(table.Rename(last.client, opened.front().id));
  EXPECT_EQ(table.Find(opened.front().id, kHere, 0), -1);
  EXPECT_EQ(table.Find(last.id, kHere, 0), -1);
  EXPECT_FALSE(table.GivenOut(0x5e550001));
  EXPECT_TRUE(table.Rename(opened[1].client, 0x5e550001));
}

// A new session ends none that an address within its share uses: an
// address beyond its share gives up its own oldest, and of other addresses'
// sessions it takes only one unused for a while, and unused for long when it
// is logged in. An address below its share takes the oldest of the one that
// holds the most beyond its share that nobody is logged in to; with nothing
// that may be taken the table refuses.
TEST(SessionTable, ANewSessionEndsNoSessionInUseByAnAddressWithinItsShare) {
  constexpr uint32_t kThird = 0xC0000208;
  constexpr int64_t kSecond = 1'000'000'000;
  web::SessionTable table;
  int64_t now = 0;
  std::set<int32_t> loggedIn;
  const web::SessionTable::LoggedIn isIn = [&](int32_t client) { return loggedIn.count(client) > 0; };
  // Here: one session, logged in (client 3). There: the other twelve.
  const auto here = table.Allocate(kHere, now, isIn);
  loggedIn.insert(here.client);
  std::vector<web::SessionTable::Allocation> there;
  for (int i = 1; i < web::SessionTable::kSlots; ++i) there.push_back(table.Allocate(kThere, now, isIn));
  ASSERT_EQ(there.back().client, 27);
  // There opens more: each takes its own oldest, however long here has been
  // idle.
  now += 700 * kSecond;
  for (size_t i = 0; i < there.size(); ++i) {
    const auto again = table.Allocate(kThere, now, isIn);
    EXPECT_EQ(again.client, there[i].client) << i;
    EXPECT_EQ(table.Find(there[i].id, kThere, now), -1) << "its own oldest gave way";
  }
  EXPECT_EQ(table.Find(here.id, kHere, now), here.client);
  // A third address holds no slot while every session was used just now:
  // there holds more than its share (4 of 13 among three), and gives up its
  // oldest.
  const auto early = table.Allocate(kThird, now + web::SessionTable::kInUseNs - 1, isIn);
  EXPECT_EQ(early.client, there[0].client);
  // Once they are idle it takes the oldest of those that are not logged in:
  // here, found last, is logged in anyway.
  now += web::SessionTable::kInUseNs;
  const auto third = table.Allocate(kThird, now, isIn);
  EXPECT_NE(third.id, 0);
  EXPECT_NE(third.client, here.client);
  EXPECT_EQ(table.Find(here.id, kHere, now), here.client);
  // A session that is not logged in gives way after a few seconds; a
  // logged-in one only once it has gone unused for long.
  for (int i = 0; i < web::SessionTable::kSlots; ++i) {
    if (table.client(i) != third.client) loggedIn.insert(table.client(i));
  }
  now += web::SessionTable::kInUseNs;
  const auto fourth = table.Allocate(0xC0000209, now, isIn);
  EXPECT_EQ(fourth.client, third.client);
  loggedIn.insert(fourth.client);
  // Every slot logged in: none is taken for a new session, not even one of
  // there's, beyond its share, until one has gone unused for long (all but
  // the newest were used last when there opened its sessions again).
  const int64_t reopened = now - 2 * web::SessionTable::kInUseNs;
  EXPECT_EQ(table.Allocate(0xC000020A, now, isIn).id, 0);
  EXPECT_EQ(table.Allocate(0xC0000400, reopened + web::SessionTable::kLoggedInKeptNs - 1, isIn).id, 0);
  EXPECT_EQ(table.Find(here.id, kHere, now), here.client);
  EXPECT_NE(table.Allocate(0xC0000400, reopened + web::SessionTable::kLoggedInKeptNs, isIn).id, 0);
}

// More addresses than slots, every session in use: a page load from an
// address that holds none takes, of the addresses that hold the most, the
// session used longest ago that nobody is logged in to, and never a logged-in
// one, however long ago it was used or however many its address holds.
// Before, with every address at its share (one each), the newcomer was
// refused (503), and an address beyond its share gave up a log-in.
TEST(SessionTable, AnAddressThatHoldsNoneTakesTheOldestSessionNotLoggedInOfThoseHoldingTheMost) {
  constexpr int64_t kMs = 1'000'000;
  constexpr uint32_t kCrowd = 0xC0000300;
  constexpr uint32_t kMany = 0xC0000200;  // opens three sessions
  std::set<int32_t> loggedIn;
  const web::SessionTable::LoggedIn isIn = [&](int32_t client) { return loggedIn.count(client) > 0; };
  // Sessions opened (and so used) a millisecond apart, oldest first; none
  // unused long enough to be taken for that.
  const auto fill = [&](web::SessionTable& table, int64_t& now, const std::vector<uint32_t>& peers) {
    std::vector<web::SessionTable::Allocation> held;
    for (const uint32_t peer : peers) {
      held.push_back(table.Allocate(peer, now, isIn));
      now += kMs;
    }
    return held;
  };
  {
    // Thirteen addresses with one session each, the first two logged in.
    web::SessionTable table;
    int64_t now = 0;
    std::vector<uint32_t> peers;
    for (uint32_t a = 0; a < web::SessionTable::kSlots; ++a) peers.push_back(kCrowd + a);
    const auto held = fill(table, now, peers);
    loggedIn = {held[0].client, held[1].client};
    const auto newcomer = table.Allocate(0xC0000400, now, isIn);
    ASSERT_NE(newcomer.id, 0) << "every address at its share";
    EXPECT_EQ(newcomer.client, held[2].client) << "the oldest that is not logged in";
    EXPECT_EQ(table.Find(held[2].id, kCrowd + 2, now), -1);
    // The address that lost it takes the next oldest when its page is
    // loaded again; the log-ins stay.
    EXPECT_EQ(table.Allocate(kCrowd + 2, now, isIn).client, held[3].client);
    EXPECT_EQ(table.Find(held[0].id, kCrowd, now), held[0].client);
    EXPECT_EQ(table.Find(held[1].id, kCrowd + 1, now), held[1].client);
    EXPECT_EQ(table.Find(newcomer.id, 0xC0000400, now), newcomer.client);
  }
  // Ten addresses with one session each, then one address with three, the
  // youngest; the first two and the last of the three logged in.
  web::SessionTable table;
  int64_t now = 0;
  std::vector<uint32_t> peers;
  for (uint32_t a = 0; a < 10; ++a) peers.push_back(kCrowd + a);
  peers.insert(peers.end(), {kMany, kMany, kMany});
  const auto held = fill(table, now, peers);
  loggedIn = {held[0].client, held[1].client, held[12].client};
  // The address that holds the most gives up its oldest that is not logged
  // in, not an older session of another.
  EXPECT_EQ(table.Allocate(0xC0000400, now, isIn).client, held[10].client);
  // Once all it holds beyond the others' one are logged in, the oldest of
  // those holding one goes, never a log-in.
  loggedIn.insert(held[11].client);
  EXPECT_EQ(table.Allocate(0xC0000500, now, isIn).client, held[2].client);
  for (const int i : {11, 12, 0, 1}) EXPECT_EQ(table.Find(held[i].id, table.peer(i), now), held[i].client) << i;
  // Every slot logged in: the newcomer gets none.
  for (int i = 0; i < web::SessionTable::kSlots; ++i) loggedIn.insert(table.client(i));
  EXPECT_EQ(table.Allocate(0xC0000600, now, isIn).id, 0);
}

// Where a new session goes: a free slot; else one nobody is logged in to
// that has gone unused for 5 s, of its own address first, then of any
// address; else its own address's oldest that nobody is logged in to; else
// none. A log-in keeps its slot until it has gone unused for 10 minutes,
// against page loads of its own address too.
TEST(SessionTable, ANewSessionTakesAnUnusedSlotAndNeverALogInInUse) {
  constexpr int64_t kSecond = 1'000'000'000;
  constexpr uint32_t kThird = 0xC0000208;
  web::SessionTable table;
  std::set<int32_t> loggedIn;
  const web::SessionTable::LoggedIn isIn = [&](int32_t client) { return loggedIn.count(client) > 0; };
  // There: twelve sessions, then here: one, logged in.
  std::vector<web::SessionTable::Allocation> there;
  for (int i = 1; i < web::SessionTable::kSlots; ++i) there.push_back(table.Allocate(kThere, 0, isIn));
  int64_t now = 6 * kSecond;
  const auto here = table.Allocate(kHere, now, isIn);
  loggedIn.insert(here.client);
  // A second tab of here takes the oldest of there's, unused for 6 s.
  const auto tab = table.Allocate(kHere, now, isIn);
  EXPECT_EQ(tab.client, there[0].client);
  // With its own sessions in use, here takes there's next.
  const auto tab2 = table.Allocate(kHere, now, isIn);
  EXPECT_EQ(tab2.client, there[1].client);
  // 6 s later its own unused ones go first, the oldest of them.
  now += 6 * kSecond;
  EXPECT_EQ(table.Find(here.id, kHere, now), here.client);
  const auto tab3 = table.Allocate(kHere, now, isIn);
  EXPECT_EQ(tab3.client, tab.client);
  // Every session used just now: here, below its share (6 of the 13 between
  // two addresses), takes there's oldest; at its share, its own oldest that
  // is not logged in.
  for (size_t i = 2; i < there.size(); ++i) EXPECT_EQ(table.Find(there[i].id, kThere, now), there[i].client);
  EXPECT_EQ(table.Find(tab3.id, kHere, now), tab3.client);
  EXPECT_EQ(table.Find(tab2.id, kHere, now), tab2.client);
  EXPECT_EQ(table.Allocate(kHere, now, isIn).client, there[2].client);
  EXPECT_EQ(table.Allocate(kHere, now, isIn).client, there[3].client);
  EXPECT_EQ(table.Allocate(kHere, now, isIn).client, there[4].client);
  EXPECT_EQ(table.Allocate(kHere, now, isIn).client, tab3.client);
  for (int i = 0; i < 3; ++i) EXPECT_NE(table.Allocate(kHere, now, isIn).client, here.client);
  int held = 0;
  for (int i = 0; i < web::SessionTable::kSlots; ++i) held += table.peer(i) == kHere ? 1 : 0;
  EXPECT_EQ(held, 6);
  // A third address takes there's oldest: there holds 7, beyond its share
  // of 4 among three.
  EXPECT_EQ(table.Allocate(kThird, now, isIn).client, there[5].client);
  // A log-in that nobody uses holds on for 10 minutes from its last use.
  const int64_t lastUse = now;
  now = lastUse + web::SessionTable::kLoggedInKeptNs - 1;
  for (int i = 0; i < web::SessionTable::kSlots; ++i) {
    if (table.client(i) != here.client) loggedIn.insert(table.client(i));
  }
  EXPECT_EQ(table.Allocate(kHere, now, isIn).id, 0);
  EXPECT_EQ(table.Find(here.id, kHere, now), here.client) << "kept";
  now = lastUse + 2 * web::SessionTable::kLoggedInKeptNs;
  EXPECT_NE(table.Allocate(kThird, now, isIn).id, 0);
}

// The table holds the ids of its slots and no record of those it gave out
// before, however many sessions it has opened; no id comes twice, and
// tables of two keys give other ids.
TEST(SessionTable, ItsMemoryIsBoundedAndItsIdsStayUnique) {
  web::SessionTable table;
  web::SessionTable other;
  std::unordered_set<int32_t> seen;
  int same = 0;
  for (int i = 0; i < 200'000; ++i) {
    const int32_t id = table.Allocate(kHere, 0).id;
    ASSERT_GT(id, 0);
    ASSERT_TRUE(seen.insert(id).second) << "given twice after " << i;
    same += other.Allocate(kHere, 0).id == id ? 1 : 0;
  }
  EXPECT_EQ(table.idsHeld(), static_cast<size_t>(web::SessionTable::kSlots));
  EXPECT_LT(same, 10);
}

// ---- update words --------------------------------------------------------------

struct Group {
  std::vector<int32_t> numbers;
};

std::vector<Group> Parse(const char* list, size_t* bad = nullptr, std::string* firstBad = nullptr) {
  std::vector<int32_t> numbers(web::kGroupNumbers);
  std::vector<Group> groups;
  const char* first = nullptr;
  const size_t n = web::ParseUpdateList(
      list, numbers.data(),
      [&](size_t last) { groups.push_back({std::vector<int32_t>(numbers.begin(), numbers.begin() + last + 1)}); },
      &first);
  if (bad) *bad = n;
  if (firstBad) *firstBad = first ? first : "";
  return groups;
}

TEST(UpdateList, Grammar) {
  struct Case {
    const char* list;
    std::vector<std::vector<int32_t>> groups;
    size_t bad;
  };
  const Case cases[] = {
      {"", {}, 0},
      {"10327,128,128/", {{0x10327, 128, 128}}, 0},
      {"1A2B/", {{0x1A2B}}, 0},
      {"1a2b/", {{0x12}}, 2},  // lower case is no digit
      {"12,3,-5/", {{0x12, 3, -5}}, 0},
      {"1,5-3/", {{1, 47}}, 0},  // 5 x 10 - 3
      {"64,1/1FA1,1/", {{0x64, 1}, {0x1FA1, 1}}, 0},
      {"/", {{0}}, 0},           // an empty group names id 0
      {"64/65", {{0x64}}, 0},    // the unfinished group is dropped
      {"64,A/", {{0x64, 0}}, 1},  // letters only in the word
      {"FFFFFFFFF/", {{-1}}, 0},  // 32 bits that wrap
  };
  for (const Case& c : cases) {
    size_t bad = 0;
    const auto groups = Parse(c.list, &bad);
    ASSERT_EQ(groups.size(), c.groups.size()) << c.list;
    for (size_t i = 0; i < groups.size(); ++i) EXPECT_EQ(groups[i].numbers, c.groups[i]) << c.list;
    EXPECT_EQ(bad, c.bad) << c.list;
  }
  // 2047 numbers after the word are taken; a further comma is a bad
  // character, and its digits go on in the last number.
  std::string list = "64";
  for (int i = 0; i < 2047; ++i) list += ",1";
  auto groups = Parse((list + "/").c_str());
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].numbers.size(), 2048u);
  size_t bad = 0;
  std::string first;
  groups = Parse((list + ",2/").c_str(), &bad, &first);
  EXPECT_EQ(bad, 1u);
  EXPECT_EQ(first, ",2/");
  EXPECT_EQ(groups[0].numbers.back(), 12);
}

TEST(UpdateWordsRequest, WordFields) {
  const auto w = web::RequestWord::Decode(0x5280B);  // 10251, forced, view 1
  EXPECT_EQ(w.id, 10251);
  EXPECT_TRUE(w.forced);
  EXPECT_FALSE(w.initial);
  EXPECT_EQ(w.view, 1);
  EXPECT_EQ(web::RequestWord::Decode(static_cast<int32_t>(0xFFFC0000u)).view, -1);
  EXPECT_EQ(web::TargetClient(3, 1), 4);
  EXPECT_EQ(web::TargetClient(29, 1), 30);
  EXPECT_EQ(web::TargetClient(29, 5), 30);
  EXPECT_EQ(web::TargetClient(3, -4), 30);
}

class WidgetRecord : public ::testing::Test {
 protected:
  // Serves one group for a client; the words written.
  std::vector<uint16_t> Serve(std::vector<int32_t> numbers, int32_t client = 29) {
    paramtest::Words out;
    const int32_t id = numbers[0] & 0xFFFF;
    web::ServeWidgetRequest(*model.tree.GetParam(id), paramtest::Client(client), numbers, out.words,
                            pending[id]);
    return out.Written();
  }

  ParamWebModel model;
  uint8_t pending[200] = {};
};

TEST_F(WidgetRecord, SwitchRecordAndInput) {
  // Client 29 is always forced: the switch's value although nothing changed.
  EXPECT_EQ(Serve({webtest::kSwitchId}), (std::vector<uint16_t>{13, 1, 0, 100, 0, 7, 0, 9999}));
  // The input of the group is applied before the record is written.
  EXPECT_EQ(Serve({webtest::kSwitchId, 1}), (std::vector<uint16_t>{13, 1, 0, 100, 0, 7, 1, 9999}));
  // A session's client is not forced: no news, no record; after a change
  // (any client's), the new value once.
  model.switchParam->valueChanged.ClearAll();
  EXPECT_TRUE(Serve({webtest::kSwitchId}, 3).empty());
  Serve({webtest::kSwitchId, 0}, 29);
  EXPECT_EQ(Serve({webtest::kSwitchId}, 3), (std::vector<uint16_t>{13, 1, 0, 100, 0, 7, 0, 9999}));
  EXPECT_TRUE(Serve({webtest::kSwitchId}, 3).empty());
}

TEST_F(WidgetRecord, InitialBlockWaitsForARecord) {
  model.hidden->layoutChanged.ClearAll();
  // Bit 17 for a widget that is not shown: no value, so no record, and the
  // caption stays pending for the next record (of any client).
  EXPECT_TRUE(Serve({0x20000 | webtest::kHiddenId}, 3).empty());
  EXPECT_EQ(pending[webtest::kHiddenId], 1);
  model.hidden->SetValue(true);  // shown now
  // Caption "Hidden" (6 characters in 3 words), the check box's description
  // (show-inverted 0), then the value.
  const std::vector<uint16_t> full = {8, 6, 0, 110, 0, 15, 6, 'H' * 256 + 'i', 'd' * 256 + 'd', 'e' * 256 + 'n', 0, 1,
                                      9999};
  EXPECT_EQ(Serve({webtest::kHiddenId}, 29), full);
  EXPECT_EQ(pending[webtest::kHiddenId], 0);
  // A view index reaches the pair partner's flags: client 3, view 1 -> 4.
  model.switchParam->valueChanged.ClearAll();
  model.switchParam->valueChanged.Set(4);
  EXPECT_TRUE(Serve({webtest::kSwitchId}, 3).empty());
  const auto view1 = Serve({0x40000 | webtest::kSwitchId}, 3);
  ASSERT_EQ(view1.size(), 8u);
  EXPECT_EQ(view1[4], 1);
}

TEST_F(WidgetRecord, InvisibleWidgetReportsOnlyItsLayoutChange) {
  model.hidden->layoutChanged.ClearAll();
  model.hidden->activeChanged.ClearAll();
  // Hidden at its default: forced or not, nothing to tell.
  EXPECT_TRUE(Serve({0x10000 | webtest::kHiddenId}, 3).empty());
  // A layout change is told without the value (flags: not shown, in effect,
  // writable).
  model.hidden->layoutChanged.Set(3);
  EXPECT_EQ(Serve({0x10000 | webtest::kHiddenId}, 3), (std::vector<uint16_t>{8, 0, 0, 110, 0, 6, 9999}));
}

TEST_F(WidgetRecord, RecordThatDoesNotFitIsTakenBackWhole) {
  std::vector<uint16_t> buffer(12, 0xDEAD);
  UpdateWords words(buffer.data(), buffer.size(), 3);
  model.switchParam->layoutChanged.ClearAll();
  model.switchParam->layoutChanged.Set(29);
  uint8_t mark = 1;  // the caption asked for makes the record too long
  EXPECT_FALSE(web::ServeWidgetRequest(*model.switchParam, paramtest::Client(29), std::vector<int32_t>{100}, words,
                                       mark));
  EXPECT_EQ(words.position(), 3u);
  EXPECT_FALSE(words.failed());
  EXPECT_EQ(mark, 1);
  EXPECT_TRUE(model.switchParam->layoutChanged.Get(29));  // told again later
}

// ---- Displays of two sessions --------------------------------------------------

// The scope displays as the program builds them: the first wave display on
// the first history, the second one (reader base 1) on the same history and
// its follower on the second history. Two sessions, each showing every
// display in two views, poll in turn while the histories fill; every picture
// of a request must end where that request's redraw preparation placed its
// client's display positions, whichever view and display drew it.
TEST(SessionDisplays, EveryViewOfARequestEndsAtItsOwnRedraw) {
  constexpr int32_t kRate = 192000;
  constexpr int32_t kBlock = 2040;
  constexpr int32_t kValues = 50000;  // samples count up modulo this
  paramtest::FakeOwner owner;
  ClientTextArea text;
  auto first = OldSamples::Create(kRate, true);
  auto second = OldSamples::Create(kRate, false);
  // Spans above 0.1 s scroll: the picture ends 256 samples before the
  // display position.
  PWave wave(&owner, text, 10252, kKindWave, first, nullptr, 0.2f, true, ParamKey("W1"), ParamNames("D"),
             ParamNames(), ParamLabels("Output|"));
  PWave wave2(&owner, text, 10172, kKindWave, first, nullptr, 0.2f, true, ParamKey("W2"), ParamNames("D"),
              ParamNames(), ParamLabels("Before tilt|"));
  wave2.SetReaderBase(1);
  PWave detilted(&owner, text, 10173, kKindWave, second, &wave2, 0.2f, true, ParamKey("W3"), ParamNames("D"),
                 ParamNames(), ParamLabels("After tilt|"));
  PWave* displays[] = {&wave, &wave2, &detilted};
  WaveCanvas canvas;

  int64_t written = 0;
  const auto write = [&](int blocks) {
    std::vector<float> block(kBlock);
    for (int b = 0; b < blocks; ++b) {
      for (float& v : block) v = static_cast<float>(written++ % kValues) / 32768.0f;
      first->Write(block.data(), kBlock);
      second->Write(block.data(), kBlock);
    }
  };
  // One request of a session: its redraw preparation, then both views of
  // every display; the value of each picture's last sample.
  const auto request = [&](int32_t client) {
    first->PrepareRedraw(client);
    second->PrepareRedraw(client);
    std::vector<float> ends;
    for (PWave* d : displays) {
      for (int32_t view = 0; view < 2; ++view) {
        paramtest::Words out(100000);
        uint8_t pending = 0;
        const int32_t word = 0x10000 | (view << 18) | d->id();  // forced
        ClientContext context = paramtest::Client(client);
        context.canvas = &canvas;
        std::fill(canvas.scratch, canvas.scratch + canvas.scratchCapacity, -1.0f);
        web::ServeWidgetRequest(*d, context, std::vector<int32_t>{word, 400, 100}, out.words, pending);
        ends.push_back(canvas.scratch == nullptr ? -1.0f : canvas.scratch[38400 - 1]);
      }
    }
    return ends;
  };
  // The histories grow to what the displays ask for.
  write(40);
  request(3);
  request(5);
  write(1);
  request(3);
  request(5);
  write(80);

  for (int round = 0; round < 4; ++round) {
    for (const int32_t client : {3, 5}) {
      write(1 + round + client);
      const float expected = static_cast<float>((written - 257) % kValues);
      const std::vector<float> ends = request(client);
      for (size_t i = 0; i < ends.size(); ++i)
        EXPECT_EQ(ends[i], expected) << "client " << client << ", display " << displays[i / 2]->id() << ", view "
                                     << i % 2;
    }
  }
}

// ---- JSON ---------------------------------------------------------------------

class JsonRequestTest : public ::testing::Test {
 protected:
  // The reply to a text (URL-decoded first), as the JSON road writes it.
  std::string Json(std::string text, int32_t client = 29) {
    std::atomic<bool> stop{false};
    web::WebConnection connection(0, stop);
    web::JsonReply reply(connection, false);
    reply.Raw("{ ");
    web::UrlDecodeInPlace(text.data());
    web::JsonSetRequest(model, model.tree, reply, client).Run(text.data());
    return std::string(reinterpret_cast<const char*>(connection.replyBuffer()) + web::WebConnection::kReplyHeadroom,
                       static_cast<size_t>(connection.replyLength() - web::WebConnection::kReplyHeadroom));
  }
  static std::string Switch(int value, int active = 1) {
    return "\"100\": { \"enabled\": \"1\", \"active\": \"" + std::to_string(active) + "\", \"value\": \"" +
           std::to_string(value) + "\", \"text\": \"Switch|" + (value ? "YES" : "NO") + "\" }";
  }

  ParamWebModel model;
};

TEST_F(JsonRequestTest, ScannerAndErrorMembers) {
  const std::string sw = Switch(0);
  const std::pair<std::string, std::string> cases[] = {
      {"", "{  }\n"},
      {"{}", "{  }\n"},
      {"{\"5\":\"7\"}", "{  }\n"},
      {"}", "{ \"ERROR_TOO_MANY_CLOSING_BRACKETS\" }\n"},
      {"{\"5\":{}}", "{ \"5\": \"ERROR_UNKNOWN_ID\" }\n"},
      {"{\"-1\":{}}", "{ \"-1\": \"ERROR_UNKNOWN_ID\" }\n"},
      {"{\"14649\":{}}", "{ \"14649\": \"ERROR_UNKNOWN_ID\" }\n"},
      {"{\"abc\":{}}", "{ \"0\": \"ERROR_UNKNOWN_ID\" }\n"},
      {"{\"100\":{}}", "{ " + sw + " }\n"},
      {"{\"100\":{}}{\"100\":{}}", "{ " + sw + ", " + sw + " }\n"},
      {"{\"100\":{\"x\":\"1\"}}",
       "{ \"UNKNOWN_KEY_RECEIVED\": \"x\", " + sw + ", \"ERROR_NOT_ALL_BRACKETS_MATCHED\" }\n"},
      {"{{}}", "{ \"ERROR_NO_ID_SENT\", \"ERROR_NOT_ALL_BRACKETS_MATCHED\" }\n"},
      {"{\"100\":{}}}", "{ " + sw + ", \"ERROR_TOO_MANY_CLOSING_BRACKETS\" }\n"},
      {"{{{{{{{{", "{ \"ERROR_TOO_MANY_OPENING_BRACKETS\", \"ERROR_NOT_ALL_BRACKETS_MATCHED\" }\n"},
      {"{{{{{{{", "{ \"ERROR_NOT_ALL_BRACKETS_MATCHED\" }\n"},
      {"{\"100\"::", "{ \"ERROR_SEMICOLON_FOUND_WITHOUT_KEY\", \"ERROR_NOT_ALL_BRACKETS_MATCHED\" }\n"},
      {"{\"100\",", "{ \"ERROR_COMMA_FOUND_BEFORE_VALUE_FOR_KEY\", \"ERROR_NOT_ALL_BRACKETS_MATCHED\" }\n"},
      // An escaped quote does not end a text; one left open still does.
      {"{\"100\":{\"new_value\":\"a\\\"b\"}}", "{ " + sw + " }\n"},
      {"{\"100\":{\"new_value\":\"a\\\"}}",
       "{ \"ERROR_REACHED_END_WITHOUT_CLOSING_QUITE\", \"ERROR_NOT_ALL_BRACKETS_MATCHED\" }\n"},
      {"{\"100\":{\"new_value\":\"a\\",
       "{ \"ERROR_REACHED_END_WITHOUT_CLOSING_QUITE\", \"ERROR_NOT_ALL_BRACKETS_MATCHED\" }\n"},
      // Escaped ids and keys read as the characters they stand for.
      {"{\"\\u0031\\u00300\":{\"\\u0078\":\"1\"}}",
       "{ \"UNKNOWN_KEY_RECEIVED\": \"x\", " + sw + ", \"ERROR_NOT_ALL_BRACKETS_MATCHED\" }\n"},
      // URL-encoded, in either letter case.
      {"%7B%22100%22%3A%7B%7D%7D", "{ " + sw + " }\n"},
      {"%7b%22100%22%3a%7b%7d%7d", "{ " + sw + " }\n"},
  };
  for (const auto& [text, reply] : cases) EXPECT_EQ(Json(text), reply) << text;
  EXPECT_FALSE(model.switchParam->IsOn());
}

TEST_F(JsonRequestTest, NewValuesByKind) {
  struct Case {
    int32_t id;
    const char* newValue;
    const char* value;  // "value" afterwards
  };
  const Case cases[] = {
      {webtest::kSwitchId, "1", "1"},       {webtest::kSwitchId, "false", "0"},
      {webtest::kSwitchId, "-3", "0"},  // a switch takes no other number
      {webtest::kSwitchId, "0", "0"},
      {webtest::kSwitchId, "true", "1"},    {webtest::kLevelId, "2.25", "2.250000"},
      {webtest::kLevelId, "11", "2.250000"},  // out of range
      {webtest::kDelayId, "70000", "70000"},  {webtest::kDelayId, "6000000000", "70000"},
      {webtest::kCodeId, "FF", "255"},      {webtest::kCodeId, "0x1A", "26"},
      // A text that is not one number is refused, never read as 0.
      {webtest::kLevelId, "loud", "2.250000"}, {webtest::kLevelId, "0,9", "2.250000"},
      {webtest::kLevelId, "", "2.250000"},     {webtest::kLevelId, " 0 ", "0.000000"},
      {webtest::kSwitchId, "1", "1"},          {webtest::kSwitchId, "no", "1"},
      {webtest::kDelayId, "0x10", "70000"},    {webtest::kDelayId, "5 ms", "70000"},
      // The code as the interface shows it, or as "value" gives it.
      {webtest::kCodeId, "C0DE", "49374"},     {webtest::kCodeId, "4660", "4660"},
      {webtest::kCodeId, "PI=12", "4660"},
      {webtest::kModeId, "B", "B"},         {webtest::kModeId, "Z", "B"},
      {webtest::kModeId, "C  ", "C"},       {webtest::kNameId, "new+name", "new name"},
  };
  for (const Case& c : cases) {
    const std::string reply = Json("{\"" + std::to_string(c.id) + "\":{\"forced\":\"1\",\"new_value\":\"" +
                                   c.newValue + "\"}}");
    EXPECT_NE(reply.find(std::string("\"value\": \"") + c.value + "\""), std::string::npos)
        << c.id << " " << c.newValue << ": " << reply;
  }
  // A number without quotes is no value.
  Json("{\"102\":{\"new_value\":1}}");
  EXPECT_EQ(model.delay->GetCurrentValue(), 70000);
  // Without the write right nothing is set.
  model.switchParam->writeAccess().SetRight(29, false);
  Json("{\"100\":{\"new_value\":\"0\"}}");
  EXPECT_TRUE(model.switchParam->IsOn());
  EXPECT_GT(model.owner.clientChanges, 0);  // every set told the model
}

// A text comes back as it was typed: a UTF-8 text as it stands, a text
// that is not UTF-8 (an older settings file's) in the Windows-1252
// characters it holds, never as control characters.
TEST_F(JsonRequestTest, TextsComeBackAsTyped) {
  const struct {
    const char* sent;
    const char* value;
  } cases[] = {
      {"M%C3%BCller+%E2%80%93+5%C2%B0C+%C2%B5s", "M\xC3\xBCller \xE2\x80\x93 5\xC2\xB0" "C \xC2\xB5s"},
      {"5%80+%96+%93ok%94", "5\xE2\x82\xAC \xE2\x80\x93 \xE2\x80\x9Cok\xE2\x80\x9D"},
      // Two bytes that would be UTF-8 on their own, in a Windows-1252 text.
      {"%C3%A9+%E9", "\xC3\x83\xC2\xA9 \xC3\xA9"},
  };
  for (const auto& c : cases) {
    const std::string reply = Json("{\"105\":{\"new_value\":\"" + std::string(c.sent) + "\"}}");
    EXPECT_NE(reply.find(std::string("\"value\": \"") + c.value + "\""), std::string::npos) << c.sent << ": " << reply;
  }
}

TEST_F(JsonRequestTest, TextsAreEscapedAndSecretsNeverSent) {
  std::string reply = Json("{\"105\":{}}");
  // Quote and backslash escaped, the Latin-1 micro sign as UTF-8.
  EXPECT_NE(reply.find("\"value\": \"Decoder \\\"one\\\" \\\\ \xC2\xB5s\""), std::string::npos) << reply;
  reply = Json("{\"106\":{}}");
  EXPECT_NE(reply.find("\"value\": \"\""), std::string::npos) << reply;
  EXPECT_EQ(reply.find(webtest::kSecretDigest), std::string::npos) << reply;
  // A password is set only as a digest, and still not shown.
  Json("{\"106\":{\"new_value\":\"clear text\"}}");
  EXPECT_STREQ(model.secret->GetText(0), webtest::kSecretDigest);
  // Unknown keys and control characters are escaped too.
  reply = Json("{\"100\":{\"a\\%01\":\"1\"}}");
  EXPECT_NE(reply.find("\"UNKNOWN_KEY_RECEIVED\": \"a\\\\\\u0001\""), std::string::npos) << reply;
}

TEST(JsonQuotedText, EscapesStandForTheirCharacters) {
  struct Case {
    const char* text;     // behind the opening quote
    const char* taken;    // the text as the parameter receives it
    const char* after;    // what follows the closing quote; null: no closing quote
  };
  const Case cases[] = {
      {"plain\"}", "plain", "}"},
      {"say \\\"hi\\\" \\\\ it's\"}", "say \"hi\" \\ it's", "}"},
      {"\\/\\b\\f\\n\\r\\t\"", "/\b\f\n\r\t", ""},
      {"\\\\\"rest\"", "\\", "rest\""},           // an escaped backslash, then the end
      {"\\u00e9\\u20AC\"", "\xC3\xA9\xE2\x82\xAC", ""},   // both letter cases, written in UTF-8
      {"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80", ""},     // a surrogate pair is one character
      // Half a pair without the other half (a string cut inside an emoji):
      // the replacement character, whatever follows.
      {"\\ud83dx\"", "\xEF\xBF\xBDx", ""},
      {"\\ud83d\"", "\xEF\xBF\xBD", ""},
      {"\\ude00\"", "\xEF\xBF\xBD", ""},
      {"\\ude00\\ud83d\"", "\xEF\xBF\xBD\xEF\xBF\xBD", ""},
      {"\\ud83d\\ud83d\\ude00\"", "\xEF\xBF\xBD\xF0\x9F\x98\x80", ""},
      {"\\uD83D\\u0041\\\\\"", "\xEF\xBF\xBD" "A\\", ""},
      {"\\ud83d\\u12\"", "\xEF\xBF\xBD\\u12", ""},
      // Escapes that name nothing a text can hold stay as written (a NUL is
      // also told to the caller, who refuses the text).
      {"\\u0000\"", "\\u0000", ""},
      {"\\u12G4\"", "\\u12G4", ""},
      {"\\u12\"", "\\u12", ""},
      {"\\q\\\"", "\\q\\", nullptr},  // an unknown escape keeps its backslash; the quote is escaped
      {"a\\\"b", nullptr, nullptr},
      {"a\\", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    bool namesNul = false;
    const char* close = web::TakeQuotedText(text.data(), &namesNul);
    EXPECT_EQ(namesNul, std::string(c.text).find("\\u0000") != std::string::npos) << c.text;
    if (c.after == nullptr) {
      EXPECT_EQ(close, nullptr) << c.text;
      continue;
    }
    ASSERT_NE(close, nullptr) << c.text;
    EXPECT_STREQ(text.data(), c.taken) << c.text;
    EXPECT_STREQ(close + 1, c.after) << c.text;
  }
}

TEST_F(JsonRequestTest, EscapedTextReachesTheParameterAndComesBackEscaped) {
  const std::string reply = Json("{\"105\":{\"new_value\":\"say \\\"hi\\\" \\\\ it's \\u00b5\"}}");
  EXPECT_STREQ(model.name->GetText(0), "say \"hi\" \\ it's \xC2\xB5");
  EXPECT_NE(reply.find("\"value\": \"say \\\"hi\\\" \\\\ it's \xC2\xB5\""), std::string::npos) << reply;
}

// What is no value is refused, and the reply shows the value kept: a switch
// takes 0, 1, true and false only, a text no "\u0000"; "-0" reads back as 0.
TEST_F(JsonRequestTest, WhatIsNoValueIsRefused) {
  const std::pair<const char*, int> switches[] = {{"1", 1},  {".5", 1},      {"0.9", 1}, {"2", 1},
                                                  {"-1", 1}, {"false", 0}, {"1.9", 0}, {"TRUE", 1}};
  for (const auto& [sent, shown] : switches) {
    EXPECT_EQ(Json("{\"100\":{\"new_value\":\"" + std::string(sent) + "\"}}"), "{ " + Switch(shown) + " }\n") << sent;
  }

  const std::string before = model.name->GetText(0);
  std::string reply = Json("{\"105\":{\"new_value\":\"a\\u0000b\"}}");
  EXPECT_EQ(model.name->GetText(0), before);
  reply = Json("{\"105\":{\"new_value\":\"a\\u0041b\"}}");
  EXPECT_STREQ(model.name->GetText(0), "aAb");

  reply = Json("{\"101\":{\"new_value\":\"-0\"}}");
  EXPECT_EQ(model.level->GetCurrentValue(), 0.0f);
  EXPECT_NE(reply.find("\"value\": \"0.000000\""), std::string::npos) << reply;
  EXPECT_EQ(reply.find("-0"), std::string::npos) << reply;
  model.level->SetValue(-0.0000001f);  // just below 0: still no minus zero
  EXPECT_EQ(Json("{\"101\":{}}").find("-0"), std::string::npos);
}

TEST_F(JsonRequestTest, OtherKinds) {
  std::string reply = Json("{\"104\":{},\"101\":{},\"102\":{},\"103\":{}}");
  EXPECT_NE(reply.find("\"104\": { \"enabled\": \"1\", \"active\": \"1\", \"value\": \"A\", \"text\": \"Mode|Alpha\" }"),
            std::string::npos) << reply;
  EXPECT_NE(reply.find("\"value\": \"0.500000\", \"text\": \"Level|0.5 dB\""), std::string::npos) << reply;
  EXPECT_NE(reply.find("\"value\": \"4660\""), std::string::npos) << reply;
  // Kinds without a member form.
  EXPECT_EQ(Json("{\"108\":{},\"111\":{}}"), "{ \"108\": \"ERROR_UNSUPPORTED_PARAMETER_TYPE\", \"111\": "
                                                "\"ERROR_UNSUPPORTED_PARAMETER_TYPE\" }\n");
  // Hidden at its default: not active.
  EXPECT_NE(Json("{\"110\":{}}").find("\"active\": \"0\""), std::string::npos);
  // A meter value that is not a number reads 0 and posts the warning.
  model.meter->SetBand(29, {std::nanf(""), 0.25f, 0, 0, 0, 0});
  reply = Json("{\"109\":{}}");
  EXPECT_NE(reply.find("\"main\": \"0.000000\", \"2nd\": \"0.250000\""), std::string::npos) << reply;
  EXPECT_NE(std::string(platform::ReadUserMessage().text).find("GUI: Saw NAN."), std::string::npos);
}

TEST_F(JsonRequestTest, Displays) {
  // The waveform's level: silence, then a peak of 32,767.
  EXPECT_NE(Json("{\"112\":{}}").find("\"value\": \"0.000000\", \"value_db\": \"-120.000000\""), std::string::npos);
  const std::vector<float> loud(8192, 32767.0f / 32768.0f);
  model.history->Write(loud.data(), static_cast<int32_t>(loud.size()));
  EXPECT_NE(Json("{\"112\":{}}").find("\"value\": \"0.999969\""), std::string::npos);
  // The receiver: the four flags counted over the 1024 slots; new data marks
  // the display for every client.
  model.timing.slots[0].hasReset = true;
  model.timing.slots[0].hasNormal = true;
  model.timing.slots[5].hasNormal = true;
  model.timing.slots[6].hasRecovery = true;
  model.timing.slots[7].played = true;
  model.timing.changed = true;
  model.receiver->valueChanged.ClearAll();
  EXPECT_EQ(Json("{\"11159\":{}}"),
            "{ \"11159\": { \"enabled\": \"1\", \"active\": \"1\", \"total_count\": \"1024\", "
            "\"keyframes_received\": \"1\", \"packets_received\": \"2\", \"packets_recovered\": \"1\", "
            "\"played_silence\": \"1\" } }\n");
  EXPECT_FALSE(model.timing.changed);
  EXPECT_TRUE(model.receiver->valueChanged.Get(3));
}

TEST_F(JsonRequestTest, ErrorListIsListedAndClearedWithTheWriteRight) {
  EXPECT_EQ(Json("{\"11086\":{}}"), "{ \"11086\": {  } }\n");
  model.errors->AddMessage("first\r\nline \"q\"", 1);
  model.errors->AddMessage("second", 2);
  EXPECT_EQ(Json("{\"11086\":{}}"),
            "{ \"11086\": { \"0\": { \"count\": 1, \"text\": \"first\\r\\nline \\\"q\\\"\" }, "
            "\"1\": { \"count\": 1, \"text\": \"second\" } } }\n");
  // Entries keep their index after one before them is cleared.
  EXPECT_EQ(Json("{\"11086\":{\"new_value\":\"0\"}}"),
            "{ \"11086\": { \"1\": { \"count\": 1, \"text\": \"second\" } } }\n");
  model.errors->SetWritable(false);
  Json("{\"11086\":{\"new_value\":\"-1\"}}");
  EXPECT_EQ(model.errors->Entry(1).count, 1);
  model.errors->SetWritable(true);
  Json("{\"11086\":{\"new_value\":\"-1\"}}");
  EXPECT_EQ(model.errors->Entry(1).count, 0);
}

TEST_F(JsonRequestTest, ButtonsArePressedOnlyWithTheWriteRight) {
  const std::string member =
      "\"107\": { \"enabled\": \"1\", \"active\": \"1\", \"text\": \"Reset counters|\" }";
  // Named twice, with and without a new value: pressed twice.
  EXPECT_EQ(Json("{\"107\":{},\"107\":{\"new_value\":\"1\"}}", 5), "{ " + member + ", " + member + " }\n");
  EXPECT_EQ(model.presses.load(), 2);
  EXPECT_EQ(model.lastPressClient.load(), 5);
  model.reset->SetWritable(false);
  EXPECT_NE(Json("{\"107\":{}}").find("\"enabled\": \"0\""), std::string::npos);
  EXPECT_EQ(model.presses.load(), 2);
  // No press while the model is not ready.
  model.reset->SetWritable(true);
  model.ready = false;
  Json("{\"107\":{}}");
  EXPECT_EQ(model.presses.load(), 2);
}

}  // namespace
