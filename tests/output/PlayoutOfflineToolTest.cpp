// The offline playout tool as its users run it: a settings file and an RDS
// group file in, a WAV file out, read back with the project's RDS receiver
// (57 kHz demodulation against three times the pilot, block sync by the
// offset-word syndromes, groups as a radio reads them).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/RdsTestDecoder.h"
#include "tests/support/RdsTestSignal.h"

extern char** environ;

namespace {

constexpr double kRate = 192000.0;

class PlayoutOfflineTool : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/playout-offline-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (const char* f : {"settings.txt", "groups.txt", "out.wav", "stdout.txt"}) std::remove(Path(f).c_str());
    rmdir(dir_.c_str());
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  void Write(const char* name, const std::string& text) const { std::ofstream(Path(name)) << text; }

  // Runs the tool; its exit status, its standard output in `out`.
  int Run(const std::vector<std::string>& args, std::string& out) const {
    std::vector<std::string> all = {PLAYOUT_OFFLINE_TOOL};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, Path("stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    std::ifstream in(Path("stdout.txt"));
    std::stringstream text;
    text << in.rdbuf();
    out = text.str();
    return WEXITSTATUS(status);
  }

  // The WAV's samples (the tool writes 32-bit float mono behind a 44-byte
  // header).
  std::vector<double> ReadWav() const {
    std::ifstream in(Path("out.wav"), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<double> samples;
    if (bytes.size() < 44 || std::string(bytes.data() + 36, 4) != "data") return samples;
    for (size_t i = 44; i + 4 <= bytes.size(); i += 4) {
      float x;
      std::memcpy(&x, bytes.data() + i, 4);
      samples.push_back(x);
    }
    return samples;
  }

  // The groups a receiver reads from the WAV's stream part (the tones lift
  // the composite above the pilot alone that plays before and after).
  testsupport::RdsBitDecoder Receive() const {
    const std::vector<double> all = ReadWav();
    size_t first = 0, last = all.size();
    while (first < all.size() && std::fabs(all[first]) < 0.15) ++first;
    while (last > first && std::fabs(all[last - 1]) < 0.15) --last;
    const size_t settle = static_cast<size_t>(0.05 * kRate);
    testsupport::RdsBitDecoder decoder;
    EXPECT_GT(last, first + 4 * settle);
    if (last <= first + 4 * settle) return decoder;
    const std::vector<double> stream(all.begin() + static_cast<std::ptrdiff_t>(first + settle),
                                     all.begin() + static_cast<std::ptrdiff_t>(last - settle));
    decoder.PushBits(testsupport::DemodulateRdsBits(stream, kRate).bits);
    return decoder;
  }

  std::string dir_;
};

TEST_F(PlayoutOfflineTool, StreamGroupsComeBackFromTheWavWithoutErrors) {
  // PS "TRAVOX  " in four 0A groups, a 2A group and a 15B group (block C'
  // carries the PI).
  const std::vector<std::vector<uint16_t>> groups = {
      {0xD3C4, 0x0408, 0xE20D, 0x5452}, {0xD3C4, 0x0409, 0xE20D, 0x4156}, {0xD3C4, 0x040A, 0xE20D, 0x4F58},
      {0xD3C4, 0x040F, 0xE20D, 0x2020}, {0xD3C4, 0x2400, 0x5241, 0x4449}, {0xD3C4, 0xF808, 0xD3C4, 0xF808}};
  std::string text;
  char line[32];
  for (const auto& g : groups) {
    std::snprintf(line, sizeof line, "%04X %04X %04X %04X\n", g[0], g[1], g[2], g[3]);
    text += line;
  }
  Write("groups.txt", text);
  Write("settings.txt", "delay = 0.1\n");
  std::string out;
  ASSERT_EQ(Run({"--seconds", "2.5", "--out", Path("out.wav"), "--settings", Path("settings.txt"), "--rds-groups",
                 Path("groups.txt")},
                out),
            0)
      << out;
  EXPECT_NE(out.find("modulator B"), std::string::npos) << out;

  const testsupport::RdsBitDecoder decoder = Receive();
  EXPECT_EQ(decoder.blockErrors, 0);
  EXPECT_EQ(decoder.syncs, 1);
  ASSERT_GE(decoder.groups.size(), 20u);
  // In the order of the file, over and over.
  size_t at = 0;
  while (at < groups.size() && decoder.groups[0].blocks[1] != groups[at][1]) ++at;
  ASSERT_LT(at, groups.size());
  for (size_t i = 0; i < decoder.groups.size(); ++i) {
    const auto& want = groups[(at + i) % groups.size()];
    for (int b = 0; b < 4; ++b) EXPECT_EQ(decoder.groups[i].blocks[b], want[b]) << i << "/" << b;
    EXPECT_EQ(decoder.groups[i].cPrime, (want[1] & 0x0800) != 0) << i;
  }
}

TEST_F(PlayoutOfflineTool, LocalEncoderSendsItsSettingsInTheReplaceModes) {
  struct Case {
    int mode;
    int compact;
    const char* modulator;
  } cases[] = {{4, 1, "modulator A"}, {2, 0, "modulator B"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // The PS in UTF-8 with the euro sign and an alpha, which Windows-1252
    // lacks and the RDS set holds: the tool hands the text on as the web
    // interface does, and the program puts it into the RDS set. Method B:
    // tuning frequency 94.1 MHz, two more of the same programme.
    Write("settings.txt", "delay = 0.1\n"
                          "compact = " + std::to_string(c.compact) + "\n"
                          "rds_mode = " + std::to_string(c.mode) + "\n"
                          "rds_pi = D3C4\n"
                          "rds_ps = \"RADIO \xE2\x82\xAC\xCE\xB1\"  # a comment\n"
                          "rds_ct = 0\n"
                          "rds_af_method = B\n"
                          "rds_af = 94.1, 89.0,101.5\n");
    std::string out;
    ASSERT_EQ(Run({"--seconds", "2.5", "--out", Path("out.wav"), "--settings", Path("settings.txt")}, out), 0)
        << out;
    EXPECT_NE(out.find(c.modulator), std::string::npos) << out;

    const testsupport::RdsBitDecoder decoder = Receive();
    EXPECT_EQ(decoder.blockErrors, 0);
    testsupport::RdsStation station;
    station.AddAll(decoder.groups);
    EXPECT_EQ(station.pi, 0xD3C4);
    // The euro sign and the alpha at their places in the RDS character set.
    EXPECT_EQ(station.ps, "RADIO \xA9\xA1");
    EXPECT_EQ(station.afListsBroken, 0);
    ASSERT_FALSE(station.afLists.empty());
    EXPECT_TRUE(station.afLists[0].methodB);
    EXPECT_EQ(station.afLists[0].tuning, 66);
    EXPECT_EQ(station.afLists[0].frequencies, (std::vector<int>{15, 140}));
  }
}

TEST_F(PlayoutOfflineTool, RefusesSettingsItCannotSend) {
  const char* bad[] = {
      "rds_pi = 12345\n",                 // more than four digits
      "rds_af = 87.5\n",                  // below the band
      "rds_af = 94.15\n",                 // between the 0.1 MHz steps
      "rds_af_method = C\n",
      "rds_charset = 2\n",
      "rds_ps = \"OPEN\n",
  };
  for (const char* text : bad) {
    Write("settings.txt", text);
    std::string out;
    EXPECT_EQ(Run({"--seconds", "0.1", "--out", Path("out.wav"), "--settings", Path("settings.txt")}, out), 1)
        << text;
  }
}

// The local encoder's clock-time group as the card plays it: at every output
// Delay the minute edge falls within 0.1 s of the end of the 4A group (IEC
// 62106), as it leaves the card, and the group carries the minute beginning
// there. The tool's clock is the test's and runs with the card.
TEST_F(PlayoutOfflineTool, ClockTimeGroupEndsOnTheMinuteEdgeAsTheCardPlaysIt) {
  constexpr double kEdge = 1705326300.0;  // 2024-01-15 13:45:00 UTC
  for (const double delay : {0.1, 1.0, 5.0}) {
    SCOPED_TRACE(delay);
    // The card starts on the stream a Delay after the start, and the group
    // is built a Delay before the edge: with a Delay of 0.1 s the stream is
    // on the card by then (the player measures how far the card is behind),
    // with 1 s and 5 s it is not yet (the Delay stands in).
    const double edgeAt = delay + 0.6;            // seconds into the output
    const double seconds = edgeAt - delay + 0.4;  // the stream; the tool plays out the Delay after it
    Write("settings.txt", "delay = " + std::to_string(delay) + "\n"
                          "rds_mode = 4\n"
                          "start_time = " + std::to_string(kEdge - edgeAt) + "\n");
    std::string out;
    ASSERT_EQ(Run({"--seconds", std::to_string(seconds), "--out", Path("out.wav"), "--settings",
                   Path("settings.txt")},
                  out),
              0)
        << out;
    std::vector<double> played = ReadWav();
    // From a little after the stream reaches the card to a little after the
    // edge (the stream ends soon after).
    const size_t from = static_cast<size_t>((delay + 0.1) * kRate);
    const size_t to = static_cast<size_t>((edgeAt + 0.25) * kRate);
    ASSERT_GT(played.size(), to);
    played.resize(to);
    const testsupport::RdsDemodulation d = testsupport::DemodulateRdsBits(played, kRate, from);
    testsupport::RdsBitDecoder decoder;
    int clockTimeGroups = 0;
    for (const testsupport::RdsGroupHeard& g : testsupport::ReceiveGroups(d, kRate, decoder)) {
      if (g.group.Code() != 8) continue;
      ++clockTimeGroups;
      // Sample n leaves the card within one block (2040 samples) after
      // start_time + n / rate.
      EXPECT_NEAR((g.endsAt + 2040.0 / 2.0) / kRate, edgeAt, 0.1);
      testsupport::RdsStation station;
      station.Add(g.group);
      EXPECT_EQ(station.mjd, 60324);
      EXPECT_EQ(station.hour, 13);
      EXPECT_EQ(station.minute, 45);
    }
    EXPECT_EQ(decoder.blockErrors, 0);
    EXPECT_EQ(clockTimeGroups, 1);
  }
}

}  // namespace
