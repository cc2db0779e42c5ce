// The error list (fed by the message ring) and the reception display.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "core/MessageRing.h"
#include "core/PacketTimingHistory.h"
#include "params/PTrvxReceiver.h"
#include "params/PVarkelKoekError.h"
#include "platform/Clock.h"
#include "tests/params/ParamTestSupport.h"

namespace {

using namespace paramtest;

struct ErrorList : ::testing::Test {
  std::vector<uint16_t> Update() {
    Words w(100000);
    list.WriteClientUpdate(Client(3), Request(3), w.words);
    return w.Written();
  }
  FakeOwner owner;
  ClientTextArea text;
  PVarkelKoekError list{&owner, text};
};

TEST_F(ErrorList, RepeatsCountAndClearedEntriesComeBack) {
  EXPECT_EQ(list.GetWidgetType(), kWidgetErrorList);
  EXPECT_EQ(list.id(), 11086);
  for (int i = 0; i < 3; ++i) list.AddMessage("Receiving no Travox packets since 5s", 7);
  EXPECT_EQ(list.Entry(0).count, 3);
  EXPECT_EQ(list.Entry(0).key, 7);
  EXPECT_EQ(list.Entry(1).count, 0);
  EXPECT_TRUE(list.valueChanged.Take(3));
  EXPECT_TRUE(list.valueChanged.Take(kAnyClient));

  for (int i = 1; i <= 5; ++i) list.AddMessage(("message " + std::to_string(i)).c_str(), 0);
  EXPECT_TRUE(list.ClearMessage(5));
  EXPECT_FALSE(list.ClearMessage(5));
  list.AddMessage("message 5", 0);
  EXPECT_EQ(list.Entry(5).count, 1);  // revived, not a new entry
  EXPECT_EQ(list.Entry(6).count, 0);

  // Texts that agree in their first 1023 characters are one message.
  const std::string longText(1100, 'x');
  list.AddMessage(longText.c_str(), 1);
  list.AddMessage((std::string(1023, 'x') + "different tail").c_str(), 2);
  EXPECT_EQ(list.Entry(6).count, 2);
  EXPECT_EQ(std::string(list.Entry(6).text), std::string(1023, 'x'));
  list.AddMessage("", 3);
  EXPECT_EQ(list.Entry(7).count, 0);
}

TEST_F(ErrorList, ReplaceTakesTheEntryOfItsKey) {
  list.AddMessage("Input level too low", 6);
  list.AddMessage("Input level too low", 6);
  list.AddMessage("Another", 0);
  list.ReplaceMessage(6, "Input level is now OK", 6);
  EXPECT_EQ(list.Entry(0).count, 1);
  EXPECT_STREQ(list.Entry(0).text, "Input level is now OK");
  list.ClearMessage(0);
  list.ReplaceMessage(6, "Input level too high", 6);  // a dismissed entry is taken again
  EXPECT_EQ(list.Entry(0).count, 1);
  list.ReplaceMessage(9, "Stream lost", 9);  // no entry with the key: added
  EXPECT_EQ(list.Entry(2).count, 1);
  EXPECT_EQ(list.Entry(2).key, 9);
}

// A full list keeps saying what happens now: the entry whose last message
// is the oldest gives way to a new one (a repeat or a replacement counts as
// a message of its entry).
TEST_F(ErrorList, WhenFullTheOldestEntryGivesWay) {
  for (int i = 0; i < 64; ++i) list.AddMessage(("m" + std::to_string(i)).c_str(), i == 5 ? 5 : 0);
  list.AddMessage("m0", 0);                     // a repeat: m0 is recent again
  list.ReplaceMessage(5, "m5 again", 5);        // so is the entry keyed 5
  list.AddMessage("m64", 0);
  list.AddMessage("m65", 0);
  list.ReplaceMessage(9, "keyed 9", 9);         // no entry with the key: added, the next oldest gives way
  EXPECT_STREQ(list.Entry(0).text, "m0");
  EXPECT_EQ(list.Entry(0).count, 2);
  EXPECT_STREQ(list.Entry(1).text, "m64");
  EXPECT_EQ(list.Entry(1).count, 1);
  EXPECT_STREQ(list.Entry(2).text, "m65");
  EXPECT_STREQ(list.Entry(3).text, "keyed 9");
  EXPECT_EQ(list.Entry(3).key, 9);
  EXPECT_STREQ(list.Entry(4).text, "m4");
  EXPECT_STREQ(list.Entry(5).text, "m5 again");
  // A dismissed entry is free again and is taken first.
  EXPECT_TRUE(list.ClearMessage(40));
  list.AddMessage("m66", 0);
  EXPECT_STREQ(list.Entry(40).text, "m66");
  EXPECT_STREQ(list.Entry(4).text, "m4");
  EXPECT_TRUE(list.ClearMessage(-1));
  EXPECT_FALSE(list.ClearMessage(-1));  // nothing left to clear
  list.valueChanged.ClearAll();
  EXPECT_FALSE(list.ClearMessage(-1));
  EXPECT_FALSE(list.valueChanged.Get(kAnyClient));
  EXPECT_FALSE(list.ClearMessage(64));
  EXPECT_FALSE(list.ClearMessage(-2));
}

TEST_F(ErrorList, UpdateCarriesEveryEntry) {
  std::vector<uint16_t> empty;
  for (uint16_t i = 0; i < 64; ++i) empty.insert(empty.end(), {i, 0, 0, 0});
  EXPECT_EQ(Update(), empty);

  list.AddMessage("abc", 0);
  list.AddMessage("abc", 0);
  const std::vector<uint16_t> words = Update();
  EXPECT_EQ(std::vector<uint16_t>(words.begin(), words.begin() + 7), Cat({Word32(0), Word32(2), TextWords("abc")}));
  EXPECT_EQ(words.size(), 7u + 63u * 4u);
  // A buffer too small takes nothing.
  Words small(50);
  list.WriteClientUpdate(Client(3), Request(3), small.words);
  EXPECT_EQ(small.words.position(), 0u);
}

TEST_F(ErrorList, ClientsDismissEntriesWithTheirWriteRight) {
  for (int i = 0; i < 5; ++i) list.AddMessage(("m" + std::to_string(i)).c_str(), 0);
  EXPECT_TRUE(list.HandleClientInput(Client(3), std::vector<int32_t>{0, 3, 70}, Request(3)));
  EXPECT_EQ(list.Entry(3).count, 0);
  EXPECT_EQ(list.Entry(2).count, 1);

  std::array<int32_t, kClientCount> view{}, edit{};
  view.fill(-1);
  edit.fill(-1);
  edit[5] = 2;  // a client that may look but not change
  list.UpdateClientAccess(0, 0, 4, view, edit);
  EXPECT_FALSE(list.HandleClientInput(Client(5), std::vector<int32_t>{0, -1}, Request(5)));
  EXPECT_EQ(list.Entry(2).count, 1);
  EXPECT_TRUE(list.HandleClientInput(Client(3), std::vector<int32_t>{0, -1}, Request(3)));
  EXPECT_EQ(list.Entry(2).count, 0);
}

// The application attaches the list to the instance's message ring: what the
// ring held is replayed oldest first, later messages are forwarded, and
// every message lands once, whichever thread posts it.
TEST_F(ErrorList, MessageRingReplaysAndForwardsEveryMessageOnce) {
  platform::FakeClock clock;
  clock.SetSystemTicks(1709622489LL * platform::kTicksPerSecond);
  MessageRing ring(clock);
  ring.Log(kMessageWarning, "first");
  ring.Log(kMessageWarning, "second");
  ring.LogReplace(7, kMessageWarning, 7, "speed {}", 1);
  ring.AttachErrorList(&list);
  ASSERT_TRUE(ring.WaitDelivered(5000));
  EXPECT_STREQ(list.Entry(0).text, "2024/03/05 07:08:09 first");
  EXPECT_STREQ(list.Entry(1).text, "2024/03/05 07:08:09 second");
  EXPECT_STREQ(list.Entry(2).text, "2024/03/05 07:08:09 speed 1");

  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&ring, t] {
      for (int i = 0; i < 40; ++i) {
        ring.Log(kMessageInfo, "poster {} message {}", t, i % 10);
        ring.LogReplace(7, kMessageWarning, 7, "speed {}", i);
      }
    });
  }
  for (std::thread& p : posters) p.join();
  ASSERT_TRUE(ring.WaitDelivered(5000));
  ring.DetachErrorList();
  int total = 0;
  int speedLines = 0;
  for (int i = 0; i < PVarkelKoekError::kEntries; ++i) {
    const ErrorEntry e = list.Entry(i);
    if (std::string(e.text).find("poster") != std::string::npos) total += e.count;
    if (e.key == 7 && e.count > 0) ++speedLines;
  }
  EXPECT_EQ(total, 4 * 40);  // each posted once: 40 texts, 4 times each
  EXPECT_EQ(speedLines, 1);  // the keyed line is updated in place
}

// A long message keeps the file names it ends with whole.
TEST_F(ErrorList, ALongMessageKeepsTheFileItNames) {
  MessageRing ring;
  ring.AttachErrorList(&list);
  const std::string folder = "/srv/broadcast/" + std::string(180, 'f');
  ring.Log(kMessageError, "The settings file {0}/Travox_Decoder.ini cannot be used (it is cut short in section "
                          "[Varkel Travox RDS override]); the settings of {0}/Travox_Decoder.ini.bak are used. It is kept "
                          "as {0}/Travox_Decoder.ini.unreadable-20261219-142501",
           folder);
  ASSERT_TRUE(ring.WaitDelivered(5000));
  const std::string text = list.Entry(0).text;
  EXPECT_TRUE(text.ends_with("It is kept as " + folder + "/Travox_Decoder.ini.unreadable-20261219-142501")) << text;
}

// A message that comes again with other numbers (and another time) is one
// entry whose count grows and which shows the newest text; a flood of them
// leaves room for the other messages.
TEST_F(ErrorList, RepeatsWithOtherNumbersAreOneEntryWhoseCountGrows) {
  platform::FakeClock clock;
  clock.SetSystemTicks(1709622489LL * platform::kTicksPerSecond);
  MessageRing ring(clock);
  ring.AttachErrorList(&list);
  for (int i = 0; i < 100; ++i) {
    ring.Log(kMessageSevere, "Packet buffer full... ignoring packet {}", 5000 + 2040 * i);
    if (i == 50) {
      ring.Log(kMessageInfo, "Switching to another stream");
      ring.LogReplace(7, kMessageWarning, 7, "Incoming stream is too fast or too slow: {}x.", 1.02);
    }
    clock.AdvanceSeconds(1.0);
  }
  ASSERT_TRUE(ring.WaitDelivered(5000));
  EXPECT_EQ(list.Entry(0).count, 100);
  EXPECT_STREQ(list.Entry(0).text, "2024/03/05 07:09:48 Packet buffer full... ignoring packet 206960");
  EXPECT_STREQ(list.Entry(1).text, "2024/03/05 07:08:59 Switching to another stream");
  EXPECT_EQ(list.Entry(2).key, 7);
  EXPECT_EQ(list.Entry(3).count, 0);
  // Dismissed, it comes back with the next one.
  EXPECT_TRUE(list.ClearMessage(0));
  ring.Log(kMessageSevere, "Packet buffer full... ignoring packet {}", 1);
  ASSERT_TRUE(ring.WaitDelivered(5000));
  ring.DetachErrorList();
  EXPECT_EQ(list.Entry(0).count, 1);
  EXPECT_EQ(list.Entry(3).count, 0);
}

// ---- reception display

struct Receiver : ::testing::Test {
  std::vector<uint16_t> Update(int32_t client = 3) {
    Words w(100000);
    display.WriteClientUpdate(Client(client), Request(client), w.words);
    return w.Written();
  }
  FakeOwner owner;
  ClientTextArea text;
  PacketTimingHistory history{192000, 2040};
  PTrvxReceiver display{&owner, text, &history};
};

TEST_F(Receiver, MarginWords) {
  struct Case {
    bool present;
    int32_t margin;
    uint16_t word;
  };
  for (const Case c : {Case{true, 59999, 9}, Case{true, -6000, 65535}, Case{true, 100000000, 10000},
                       Case{true, -100000000, static_cast<uint16_t>(-10000)}, Case{true, -5999, 0},
                       Case{false, 123456, 32768}}) {
    EXPECT_EQ(PTrvxReceiver::MarginWord(c.present, c.margin), c.word) << c.margin;
  }
}

TEST_F(Receiver, SizesAndNewData) {
  EXPECT_EQ(display.boxHeight(), 400);
  EXPECT_EQ(display.GetWidgetType(), kWidgetReceiver);
  history.changed = true;
  EXPECT_FALSE(display.HandleClientInput(Client(3), std::vector<int32_t>{0, 2000, 300}, Request(3)));
  EXPECT_EQ(display.Width(3), 1024);
  EXPECT_EQ(display.Height(3), 300);
  EXPECT_TRUE(display.valueChanged.Take(17));  // every client fetches again
  EXPECT_FALSE(history.changed);
  EXPECT_EQ(display.lastChangeKind(), 5);

  display.HandleClientInput(Client(3), std::vector<int32_t>{0, 700, 0}, Request(3));
  EXPECT_EQ(display.Width(3), 0);
  EXPECT_EQ(Update(), (std::vector<uint16_t>{0, 0}));
  // One element after the request word: sizes stay, new data still counts.
  display.HandleClientInput(Client(3), std::vector<int32_t>{0, 500, 200}, Request(3));
  history.changed = true;
  display.HandleClientInput(Client(3), std::vector<int32_t>{0, 77}, Request(3));
  EXPECT_EQ(display.Width(3), 500);
  EXPECT_TRUE(display.valueChanged.Take(3));
}

TEST_F(Receiver, SlotsGoOutOldestFirstWithMarginsCountsAndMarks) {
  // Slot i holds recovery count i; slot 1 also margins and a mark.
  for (int32_t i = 0; i < PacketTimingHistory::kSlots; ++i) history.slots[i].redundancyPackets = i;
  TimingSlot& s = history.slots[1];
  s.hasReset = true;
  s.minResetMargin = 12000;
  s.hasNormal = true;
  s.minNormalMargin = -6000;
  s.hasRecovery = true;
  s.minRecoveryMargin = 59999;
  s.played = true;
  history.head = 2;  // the slot after the newest is 3
  display.HandleClientInput(Client(3), std::vector<int32_t>{0, 5, 100}, Request(3));
  history.changed = true;
  EXPECT_EQ(Update(), (std::vector<uint16_t>{5, 100, 32768, 32768, 32768, 1022, 32768, 32768, 32768, 1023, 32768,
                                             32768, 32768, 0, 2, 65535, 9, 32768 + 1, 32768, 32768, 32768, 2}));
  EXPECT_FALSE(history.changed);
  // A client that may not see the display gets only the size.
  std::array<int32_t, kClientCount> view{};
  view.fill(-1);
  view[3] = 0;
  display.UpdateClientAccess(0, 0, 1, view, view);
  EXPECT_EQ(Update(), (std::vector<uint16_t>{5, 100}));
}

}  // namespace
