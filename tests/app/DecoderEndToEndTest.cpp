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
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/LoopbackHttp.h"
#include "tests/app/ProgramOutput.h"
#include "tests/composite/CompositeTestSupport.h"
#include "tests/support/ReceptionFakes.h"
#include "tests/support/SoundServers.h"
#include "tests/support/StreamTestDoubles.h"
#include "tests/support/ToneStream.h"

extern char** environ;

namespace {

using apptest::HttpGet;
using apptest::UrlEncode;
using testsupport::WaitUntil;

constexpr double kRate = 192000.0;
constexpr double kLeftHz = 1000.0, kRightHz = 1700.0;
constexpr double kLeftAmp = 0.2, kRightAmp = 0.15;
constexpr double kPilotLevel = 128.0 / 255.0 * 0.18;

// What the card plays, captured by a JACK client of this test.
class JackCapture {
 public:
  explicit JackCapture(size_t capacity) : samples_(capacity) {
    client_ = jack_client_open("travox_capture", JackNoStartServer, nullptr);
    if (client_ == nullptr) return;
    port_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, &JackCapture::Process, this);
    if (port_ == nullptr || jack_activate(client_) != 0) Close();
  }
  ~JackCapture() { Close(); }
  bool Open() const { return client_ != nullptr; }

  // Connects every output port of another client (the decoder's) to ours.
  bool ConnectDecoder() {
    const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    bool connected = false;
    for (int i = 0; ports != nullptr && ports[i] != nullptr; ++i) {
      const std::string name = ports[i];
      if (name.rfind("system:", 0) == 0 || name.rfind("travox_capture:", 0) == 0) continue;
      connected = jack_connect(client_, ports[i], jack_port_name(port_)) == 0 || connected;
    }
    if (ports != nullptr) jack_free(ports);
    return connected;
  }
  // Starts keeping what arrives from now on.
  void Restart() {
    size_.store(0, std::memory_order_release);
    recording_.store(true, std::memory_order_release);
  }
  size_t Size() const { return size_.load(std::memory_order_acquire); }
  std::vector<double> Samples() const {
    const size_t n = Size();
    return std::vector<double>(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(n));
  }

 private:
  static int Process(jack_nframes_t frames, void* self) {
    auto* c = static_cast<JackCapture*>(self);
    if (!c->recording_.load(std::memory_order_acquire)) return 0;
    const auto* in = static_cast<const float*>(jack_port_get_buffer(c->port_, frames));
    const size_t at = c->size_.load(std::memory_order_relaxed);
    const size_t n = std::min<size_t>(frames, c->samples_.size() - at);
    std::copy(in, in + n, c->samples_.begin() + static_cast<std::ptrdiff_t>(at));
    c->size_.store(at + n, std::memory_order_release);
    return 0;
  }
  void Close() {
    if (client_ != nullptr) jack_client_close(client_);
    client_ = nullptr;
  }

  std::vector<float> samples_;
  std::atomic<size_t> size_{0};
  std::atomic<bool> recording_{false};
  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
};

// Seconds of the tone pair as the encoder sends it.
std::vector<testsupport::StreamDatagram> ToneStream(uint32_t first, int groups) {
  return testsupport::ToneStream(first, groups, {kLeftHz, kRightHz, kLeftAmp, kRightAmp});
}
using testsupport::SendInRealTime;

// The composite's mono sum carries half of each channel's tone; the pilot
// is at its level. Looks at the best 0.05 s stretches of what was captured
// (50 cycles of the lower tone): on a loaded machine the dummy card drops a
// period now and then, and a short stretch more likely lies between two
// drops.
struct Heard {
  double left = 0, right = 0, pilot = 0;
};
Heard Listen(const std::vector<double>& card) {
  Heard best;
  double bestError = 1e9;
  // The pilot where it is steadiest (a stream joining may shift its phase).
  double pilot = 0.0;
  size_t pilotFrom = 0;
  const size_t stretch = static_cast<size_t>(0.05 * kRate);
  for (size_t from = 0; from + stretch <= card.size(); from += stretch / 2) {
    const double p = composite_test::MeasureTone(card.data() + from, stretch, 19000.0, kRate).amplitude;
    if (p > pilot) {
      pilot = p;
      pilotFrom = from;
    }
    Heard h;
    h.left = composite_test::MeasureTone(card.data() + from, stretch, kLeftHz, kRate).amplitude;
    h.right = composite_test::MeasureTone(card.data() + from, stretch, kRightHz, kRate).amplitude;
    const double e = std::fabs(h.left / (kLeftAmp / 2) - 1) + std::fabs(h.right / (kRightAmp / 2) - 1);
    if (e < bestError) {
      bestError = e;
      best = h;
    }
  }
  // The dummy card's clock is not the stream's: on a loaded machine it lags,
  // the output follows it and the pilot comes out some 100 ppm off 19 kHz,
  // enough to lose some of its level in a measurement. Its level is the
  // largest found within 0.1 % of the frequency.
  if (pilotFrom + stretch <= card.size()) {
    for (int k = -50; k <= 50; ++k) {
      const double hz = 19000.0 * (1.0 + k * 2e-5);
      pilot = std::max(pilot, composite_test::MeasureTone(card.data() + pilotFrom, stretch, hz, kRate).amplitude);
    }
  }
  best.pilot = pilot;
  return best;
}

void ExpectTonesAndPilot(const Heard& h) {
  EXPECT_NEAR(h.left, kLeftAmp / 2, 0.15 * kLeftAmp / 2);
  EXPECT_NEAR(h.right, kRightAmp / 2, 0.15 * kRightAmp / 2);
  EXPECT_NEAR(h.pilot, kPilotLevel, 0.15 * kPilotLevel);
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
    capture.Restart();
    SendInRealTime(ToneStream(100000, 14), firstPort);
    EXPECT_TRUE(WaitUntil([&] { return capture.Size() >= static_cast<size_t>(kRate * 2.5); }, 20000));
    ExpectTonesAndPilot(Listen(capture.Samples()));

    // The port changed through the web interface: the old socket closes, the
    // new one listens, and the stream sent there plays.
    const std::string json = "{\"4647\":{\"new_value\":\"" + std::to_string(secondPort) + "\"}}";
    const std::string reply = HttpGet(webPort, "/json-1/" + UrlEncode(json));
    EXPECT_NE(reply.find("\"4647\""), std::string::npos) << reply;
    EXPECT_TRUE(WaitUntil([&] { return testsupport::UdpPortFree(firstPort); }, 10000));
    EXPECT_FALSE(testsupport::UdpPortFree(secondPort));
    capture.Restart();
    SendInRealTime(ToneStream(100000 + static_cast<uint32_t>(20 * kRate), 14), secondPort);
    EXPECT_TRUE(WaitUntil([&] { return capture.Size() >= static_cast<size_t>(kRate * 2.5); }, 20000));
    ExpectTonesAndPilot(Listen(capture.Samples()));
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
