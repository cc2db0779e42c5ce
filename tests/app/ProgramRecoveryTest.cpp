// The built program comes back on air by itself: after a processor fault in
// one of its guarded activities it starts itself again, and a sound server
// that comes up after it is found without a restart. What the JACK dummy
// card plays is heard by a JACK client of the test.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "tests/app/JackCapture.h"
#include "tests/app/RunningProgram.h"
#include "tests/support/ReceptionFakes.h"
#include "tests/support/SoundServers.h"

namespace {

using namespace apptest;
using testsupport::WaitUntil;

constexpr char kJackCard[] = "system (JACK Audio Connection Kit)";
constexpr char kBanner[] = "This is Travox 4.2.010.11 BETA013/build d5dc9622.";

// The program's settings: the JACK card, a short delay.
std::string CardSettings() { return std::string("Delay=0.4\n[FM output sound card]\nDevice ID=") + kJackCard + "\n"; }

// The tone stream sent to the program's port comes out of the card.
void ExpectTheCardPlaysTheStream(Program& program, uint16_t streamPort) {
  JackCapture capture(static_cast<size_t>(kRate * 8));
  ASSERT_TRUE(capture.Open());
  ASSERT_TRUE(WaitUntil([&] { return capture.ConnectDecoder(); }, 10000));
  capture.Restart();
  SendInRealTime(ToneStream(100000, 14), streamPort);
  EXPECT_TRUE(WaitUntil([&] { return capture.Size() >= static_cast<size_t>(kRate * 2.5); }, 20000));
  const bool failedBefore = ::testing::Test::HasFailure();
  ExpectTonesAndPilot(Listen(capture.Samples()));
  if (!failedBefore && ::testing::Test::HasFailure()) ADD_FAILURE() << "The program wrote:\n" << program.output().all();
}

// A processor fault in a guarded activity of a run older than the 30 s in
// which a fault ends the program: the report goes to standard error,
// the log and a file beside the log; the program starts itself again in
// place (the same process), tells it in its message list, naming the report,
// and is back on air: its web port answers and the card plays.
TEST(ProgramRecovery, StartsAgainAfterAFaultAndIsBackOnAir) {
  testsupport::JackDummyServer jack(192000, 1024);
  if (!jack.Started()) GTEST_SKIP() << jack.Failure();
  Profile profile(CardSettings());
  ASSERT_FALSE(profile.folder().empty());
  const std::string activity = "Preparing ParSet for redraw (Model::prepareParSet)";
  StartOptions options;
  options.environment = {"TRAVOX_TEST_FAULT=" + activity + "@30"};
  options.captureStandardError = true;
  Program program(profile, options);
  ASSERT_TRUE(program.Ready()) << program.output().all();
  ASSERT_TRUE(program.output().WaitFor("Successfully opened sound card", kPatienceSeconds)) << program.output().all();

  // A client's status request runs the activity; the run counts as 30 s old
  // from its start.
  MessageList(profile.webPort());
  EXPECT_TRUE(program.output().WaitFor(activity + "\n(Exception 0xc0000005 at address 0x", kPatienceSeconds))
      << program.output().all();
  EXPECT_TRUE(program.output().WaitFor("The program starts again.\n", kPatienceSeconds)) << program.output().all();

  // The same process, started afresh; what follows is the new run's.
  ASSERT_TRUE(program.output().WaitForCount(kBanner, 2, kPatienceSeconds)) << program.output().all();
  const size_t newRun = program.output().all().rfind(kBanner);
  ASSERT_TRUE(program.output().WaitFor("Opened web server http socket", kPatienceSeconds, newRun))
      << program.output().all();
  EXPECT_EQ(::waitpid(program.pid(), nullptr, WNOHANG), 0);
  const std::string page = FirstAnswer(profile.webPort(), "/");
  EXPECT_EQ(page.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << page.substr(0, 200) << "\n" << program.output().all();
  const std::filesystem::path logFolder = profile.folder() / "Travox_Decoder.log";
  std::string messages;
  EXPECT_TRUE(WaitUntil(
      [&] {
        messages = MessageList(profile.webPort());
        return messages.find("Travox started again after a processor fault; the report is in " + logFolder.string() +
                             "/travox_crash_") != std::string::npos;
      },
      kPatienceSeconds * 1000))
      << messages;
  const std::string report = FileText(logFolder, ".txt");
  EXPECT_EQ(report.rfind(activity + "\n(Exception 0xc0000005 at address 0x", 0), 0u) << report;
  EXPECT_NE(report.find("The program starts again."), std::string::npos) << report;
  EXPECT_NE(LogFileText(logFolder).find("critical: " + activity + "\n(Exception 0xc0000005"), std::string::npos);

  ASSERT_TRUE(program.output().WaitFor("Successfully opened sound card", kPatienceSeconds, newRun))
      << program.output().all();
  ExpectTheCardPlaysTheStream(program, profile.streamPort());

  const int status = program.End(SIGTERM, kPatienceSeconds);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The sound server comes up after the program, which found no such card at
// its start: the next re-initialisation of the audio library finds it by its
// name, and the card plays without a restart.
TEST(ProgramRecovery, ASoundServerStartedLaterIsFoundAndPlays) {
  testsupport::JackDummyServer jack(192000, 1024, false);
  if (jack.Name().empty()) GTEST_SKIP() << jack.Failure();
  Profile profile(CardSettings());
  ASSERT_FALSE(profile.folder().empty());
  Program program(profile);
  ASSERT_TRUE(program.Ready()) << program.output().all();
  ASSERT_TRUE(program.output().WaitFor("Attempting to re-initialize soundcards", kPatienceSeconds))
      << program.output().all();
  constexpr int kFmDeviceId = 9048;
  const std::string cardRequest = "/json-1/" + UrlEncode("{\"" + std::to_string(kFmDeviceId) + "\":{}}");
  EXPECT_NE(HttpGet(profile.webPort(), cardRequest).find(std::string(kJackCard) + " (not detected)"), std::string::npos);

  ASSERT_TRUE(jack.Launch()) << jack.Failure();
  ASSERT_TRUE(program.output().WaitFor("Successfully opened sound card", kPatienceSeconds)) << program.output().all();
  ExpectTheCardPlaysTheStream(program, profile.streamPort());
  // The card's setting shows it as a card that is there now.
  std::string card;
  EXPECT_TRUE(WaitUntil(
      [&] {
        card = HttpGet(profile.webPort(), cardRequest);
        return card.find(kJackCard) != std::string::npos && card.find("(not detected)") == std::string::npos;
      },
      kPatienceSeconds * 1000))
      << card;

  const int status = program.End(SIGTERM, kPatienceSeconds);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
