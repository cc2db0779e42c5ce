#pragma once
// What the program's JACK card plays, heard by a JACK client of the test: the
// tone pair of the test stream and the pilot, as a receiver would measure
// them.
#include <jack/jack.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/composite/CompositeTestSupport.h"
#include "tests/support/StreamTestDoubles.h"
#include "tests/support/ToneStream.h"

namespace apptest {

constexpr double kRate = 192000.0;
constexpr double kLeftHz = 1000.0, kRightHz = 1700.0;
constexpr double kLeftAmp = 0.2, kRightAmp = 0.15;
constexpr double kPilotLevel = 128.0 / 255.0 * 0.18;

// What the card plays, captured by a JACK client of this test.
class JackCapture {
 public:
  explicit JackCapture(size_t capacity) : samples_(capacity), callbacks_(capacity / kLeastPeriod + 64) {
    // Named after this process: clients of one name on other servers (tests
    // run side by side) can take each other's first word from their server.
    const std::string name = "travox_capture_" + std::to_string(getpid());
    client_ = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
    if (client_ == nullptr) return;
    port_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, &JackCapture::Process, this);
    jack_set_xrun_callback(client_, &JackCapture::Xrun, this);
    if (port_ == nullptr || jack_activate(client_) != 0) Close();
  }
  ~JackCapture() { Close(); }
  bool Open() const { return client_ != nullptr; }

  // Connects every output port of another client (the decoder's) to ours;
  // true when one is connected. Ports already connected are left alone: a
  // test polls this every millisecond, and every request to connect, even
  // one the server refuses as already done, has the server switch its
  // graph and tell every client so at its next period (its log held some
  // five hundred refusals a second): load on the server that no card of a
  // broadcaster's sees.
  // `made` (where not null) receives how many it connected now.
  bool ConnectDecoder(int* made = nullptr) {
    const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    const std::string own = std::string(jack_get_client_name(client_)) + ":";
    bool connected = false;
    for (int i = 0; ports != nullptr && ports[i] != nullptr; ++i) {
      const std::string name = ports[i];
      if (name.rfind("system:", 0) == 0 || name.rfind(own, 0) == 0) continue;
      const bool already = jack_port_connected_to(port_, ports[i]) != 0;
      const bool now = !already && jack_connect(client_, ports[i], jack_port_name(port_)) == 0;
      if (now && made != nullptr) ++*made;
      connected = already || now || connected;
    }
    if (ports != nullptr) jack_free(ports);
    return connected;
  }
  // The server's ports and what each output feeds, one per line (for a
  // test's report: which clients were in the graph).
  std::string Graph() const {
    std::string text;
    const char** ports = jack_get_ports(client_, nullptr, nullptr, 0);
    for (int i = 0; ports != nullptr && ports[i] != nullptr; ++i) {
      text += ports[i];
      jack_port_t* port = jack_port_by_name(client_, ports[i]);
      const char** to = port != nullptr ? jack_port_get_all_connections(client_, port) : nullptr;
      for (int k = 0; to != nullptr && to[k] != nullptr; ++k) text += std::string(k == 0 ? " -> " : ", ") + to[k];
      if (to != nullptr) jack_free(to);
      text += "\n";
    }
    if (ports != nullptr) jack_free(ports);
    return text;
  }
  // Starts keeping what arrives from now on.
  void Restart() {
    skipCount_.store(0, std::memory_order_release);
    jumpCount_.store(0, std::memory_order_release);
    callbackCount_.store(0, std::memory_order_release);
    size_.store(0, std::memory_order_release);
    recording_.store(true, std::memory_order_release);
  }
  size_t Size() const { return size_.load(std::memory_order_acquire); }
  // Where in the recording the server skipped periods (its frame time
  // moved on by more than it played) or a client missed its deadline (where
  // the recording stood when the server said so, a few periods late at
  // most): the dummy card's server does both now and then, more on a loaded
  // machine. What the decoder played is whole on either side; across such a
  // place it may jump. Only once the recording has stopped growing.
  std::vector<size_t> Skips() const {
    const size_t n = std::min<size_t>(skipCount_.load(std::memory_order_acquire), skips_.size());
    return std::vector<size_t>(skips_.begin(), skips_.begin() + static_cast<std::ptrdiff_t>(n));
  }
  // Where the server skipped periods: where the recording stood, and the
  // frames its time went on by there (what the recording lacks against the
  // card's own time).
  std::vector<std::pair<size_t, size_t>> Jumps() const {
    const size_t n = std::min<size_t>(jumpCount_.load(std::memory_order_acquire), jumps_.size());
    return std::vector<std::pair<size_t, size_t>>(jumps_.begin(), jumps_.begin() + static_cast<std::ptrdiff_t>(n));
  }
  // Where the recording stood at each period, and the machine's steady
  // clock then: the time a sample was played on the machine's clock, which
  // a dummy server that misses often does not keep.
  std::vector<std::pair<size_t, std::chrono::steady_clock::time_point>> Callbacks() const {
    const size_t n = std::min<size_t>(callbackCount_.load(std::memory_order_acquire), callbacks_.size());
    return {callbacks_.begin(), callbacks_.begin() + static_cast<std::ptrdiff_t>(n)};
  }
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
    const jack_nframes_t now = jack_last_frame_time(c->client_);
    c->NoteCallback(at);
    if (at > 0 && now != c->nextFrame_) {
      c->NoteSkip(at);
      // Frame time the server went on by without a period for us.
      const jack_nframes_t gone = now - c->nextFrame_;
      if (gone < (jack_nframes_t{1} << 31)) c->NoteJump(at, gone);
    }
    c->nextFrame_ = now + frames;
    const size_t n = std::min<size_t>(frames, c->samples_.size() - at);
    std::copy(in, in + n, c->samples_.begin() + static_cast<std::ptrdiff_t>(at));
    c->size_.store(at + n, std::memory_order_release);
    return 0;
  }
  // On the client's notification thread.
  static int Xrun(void* self) {
    auto* c = static_cast<JackCapture*>(self);
    c->NoteSkip(c->size_.load(std::memory_order_acquire));
    return 0;
  }
  // Only on the process thread.
  void NoteJump(size_t at, size_t frames) {
    const size_t k = jumpCount_.load(std::memory_order_relaxed);
    if (k < jumps_.size()) jumps_[k] = {at, frames};
    jumpCount_.store(k + 1, std::memory_order_release);
  }
  void NoteCallback(size_t at) {
    const size_t k = callbackCount_.load(std::memory_order_relaxed);
    if (k < callbacks_.size()) callbacks_[k] = {at, std::chrono::steady_clock::now()};
    callbackCount_.store(k + 1, std::memory_order_release);
  }
  void NoteSkip(size_t at) {
    std::lock_guard lock(skipMutex_);
    const size_t k = skipCount_.load(std::memory_order_relaxed);
    if (k < skips_.size()) skips_[k] = at;
    skipCount_.store(k + 1, std::memory_order_release);
  }
  void Close() {
    if (client_ != nullptr) jack_client_close(client_);
    client_ = nullptr;
  }

  // The shortest period a test's server runs.
  static constexpr size_t kLeastPeriod = 256;
  std::vector<float> samples_;
  std::atomic<size_t> size_{0};
  std::vector<std::pair<size_t, std::chrono::steady_clock::time_point>> callbacks_;
  std::atomic<size_t> callbackCount_{0};
  // Room for a server that misses a few times a second for half an hour
  // (at 1024 frames on a loaded machine, about 4,000 in 30 minutes): the
  // figures of a long run count every one.
  static constexpr size_t kMostMisses = 65536;
  std::vector<size_t> skips_ = std::vector<size_t>(kMostMisses);
  std::atomic<size_t> skipCount_{0};
  std::vector<std::pair<size_t, size_t>> jumps_ = std::vector<std::pair<size_t, size_t>>(kMostMisses);
  std::atomic<size_t> jumpCount_{0};
  std::mutex skipMutex_;  // the process and the notification thread both note them
  jack_nframes_t nextFrame_ = 0;
  std::atomic<bool> recording_{false};
  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
};

// The tone stream of a hearing: 14 groups of 8 packets of 2040 samples.
constexpr uint32_t kStreamGroups = 14;
constexpr uint32_t kGroupSamples = 8 * 2040;

// Seconds of the tone pair as the encoder sends it.
inline std::vector<testsupport::StreamDatagram> ToneStream(uint32_t first, int groups) {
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
inline Heard Listen(const std::vector<double>& card) {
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

// A level within the 15 % the tests allow.
inline bool LevelHeard(double measured, double expected) { return std::fabs(measured / expected - 1) <= 0.15; }

inline bool TonesAndPilotHeard(const Heard& h) {
  return LevelHeard(h.left, kLeftAmp / 2) && LevelHeard(h.right, kRightAmp / 2) && LevelHeard(h.pilot, kPilotLevel);
}

inline void ExpectTonesAndPilot(const Heard& h) {
  EXPECT_NEAR(h.left, kLeftAmp / 2, 0.15 * kLeftAmp / 2);
  EXPECT_NEAR(h.right, kRightAmp / 2, 0.15 * kRightAmp / 2);
  EXPECT_NEAR(h.pilot, kPilotLevel, 0.15 * kPilotLevel);
}

}  // namespace apptest
