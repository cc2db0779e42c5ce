// End to end, as a user runs it: the built decoder with a private user
// folder whose settings file names a UDP port and the JACK dummy card plays
// a stream from the test encoder sent over loopback; this test captures the
// card's output through JACK and finds the tone pair and the pilot. A port
// change made through the web interface moves reception without a restart,
// and SIGTERM ends the program cleanly with the settings file intact.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/JackCapture.h"
#include "tests/app/LoopbackHttp.h"
#include "tests/app/ProgramOutput.h"
#include "tests/support/ReceptionFakes.h"
#include "tests/support/SoundServers.h"

extern char** environ;

namespace {

using apptest::HttpGet;
using apptest::UrlEncode;
using testsupport::WaitUntil;

using namespace apptest;

// The tone stream sent to `port` from `first` on, heard on the card. On a
// loaded machine the sanitizer build's program is starved while the dummy
// card's server misses period after period: packets still being decoded are
// said missing when due, the output skips on to later ones, and of the
// stream's 1.2 s only a few tenths came out, each piece broken by a miss. A
// hearing across the server's misses is tried again with the stream going
// on, at most three times; one without them must hear the tones.
Heard HearTheStream(JackCapture& capture, uint16_t port, uint32_t first) {
  Heard heard;
  for (uint32_t attempt = 0; attempt < 3; ++attempt) {
    capture.Restart();
    SendInRealTime(ToneStream(first + attempt * kStreamGroups * kGroupSamples, kStreamGroups), port);
    EXPECT_TRUE(WaitUntil([&] { return capture.Size() >= static_cast<size_t>(kRate * 2.5); }, 20000));
    heard = Listen(capture.Samples());
    if (capture.Skips().empty() || TonesAndPilotHeard(heard)) break;
    std::printf("The card's server missed periods while the stream played (hearing %u): heard again\n", attempt + 1);
  }
  return heard;
}

TEST(DecoderEndToEnd, PlaysALoopbackStreamOnTheJackCardAndMovesPortsWithoutARestart) {
  testsupport::JackDummyServer jack(192000, 1024);
  if (!jack.Started()) GTEST_SKIP() << jack.Failure();

  char pattern[] = "/tmp/travox-e2e-XXXXXX";
  const std::filesystem::path profile = ::mkdtemp(pattern);
  const uint16_t webPort = testsupport::FreeUdpPort();
  const uint16_t firstPort = testsupport::FreeUdpPort();
  uint16_t secondPort = testsupport::FreeUdpPort();
  while (secondPort == firstPort) secondPort = testsupport::FreeUdpPort();
  const std::filesystem::path settingsFile = profile / "Travox_Decoder.ini";
  std::ofstream(settingsFile) << "[Web interface]\nPort=" << webPort
                              << "\n[FM output sound card]\nDevice ID=system (JACK Audio Connection Kit)\n"
                              << "[Varkel Travox Decoder]\nVarkel Travox Port=" << firstPort << "\nDelay=0.4\n";

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("USERPROFILE=", 0) != 0) env.emplace_back(*e);
  }
  env.push_back("USERPROFILE=" + profile.string());  // the JACK server's name is in the environment too
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char program[] = TRAVOX_DECODER_PATH;
  char* argv[] = {program, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, program, &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  apptest::ProgramOutput output(out[0]);

  JackCapture capture(static_cast<size_t>(kRate * 8));
  // The sanitizer build may take a minute or more to start on a loaded machine.
  bool ready = output.WaitFor("Tray icon:", 150) && output.WaitFor("Successfully opened sound card", 30);
  EXPECT_TRUE(ready) << output.all();
  if (ready) {
    ASSERT_TRUE(capture.Open());
    EXPECT_TRUE(WaitUntil([&] { return capture.ConnectDecoder(); }, 10000));

    // The stream on the port of the settings file plays on the card.
    // What the program said goes with a hearing that failed.
    const auto expectHeard = [&](const Heard& heard) {
      const bool failedBefore = ::testing::Test::HasFailure();
      ExpectTonesAndPilot(heard);
      if (!failedBefore && ::testing::Test::HasFailure()) ADD_FAILURE() << "The program wrote:\n" << output.all();
    };
    expectHeard(HearTheStream(capture, firstPort, 100000));

    // The port changed through the web interface: the old socket closes, the
    // new one listens, and the stream sent there plays.
    const std::string json = "{\"4647\":{\"new_value\":\"" + std::to_string(secondPort) + "\"}}";
    const std::string reply = HttpGet(webPort, "/json-1/" + UrlEncode(json));
    EXPECT_NE(reply.find("\"4647\""), std::string::npos) << reply;
    EXPECT_TRUE(WaitUntil([&] { return testsupport::UdpPortFree(firstPort); }, 10000));
    EXPECT_FALSE(testsupport::UdpPortFree(secondPort));
    expectHeard(HearTheStream(capture, secondPort, 100000 + static_cast<uint32_t>(20 * kRate)));
  }

  ::kill(pid, SIGTERM);
  EXPECT_TRUE(output.WaitFor("Travox stopping.", 150)) << output.all();
  output.WaitForEnd(150);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // The settings file is whole: the changed port (saved at the stop, as the
  // change marked the settings) beside the card and the other settings.
  std::stringstream file;
  file << std::ifstream(settingsFile).rdbuf();
  std::string text = file.str();
  std::erase(text, '\r');  // the file's lines end in CR LF
  std::stringstream saved(text);
  EXPECT_NE(saved.str().find("Varkel Travox Port=" + std::to_string(secondPort) + "\n"), std::string::npos)
      << saved.str();
  EXPECT_NE(saved.str().find("Device ID=system (JACK Audio Connection Kit)\n"), std::string::npos);
  EXPECT_NE(saved.str().find("Delay=0.4"), std::string::npos);
  EXPECT_NE(saved.str().find("Port=" + std::to_string(webPort) + "\n"), std::string::npos);
  std::filesystem::remove_all(profile);
}

}  // namespace
