#pragma once
// Test support: real sound devices for tests of the sound-card layer.
//
// JackDummyServer starts `jackd -r -d dummy` (no real-time privileges needed)
// under a server name that no other test process uses at the same time (a
// few named slots, each held through a lock file; a test waits for a free
// one), and points this process at it (JACK_DEFAULT_SERVER). The audio
// library finds the server's "system" device when it is initialised
// afterwards; its client is named after this process, since clients of one
// name disturb each other even on different servers. The JACK dummy backend
// paces its buffers like a card.
//
//     testsupport::JackDummyServer jack;          // before the library starts
//     if (!jack.Started()) GTEST_SKIP() << jack.Failure();
//     ... PortaudioWrapper::Start(config) ...
//     jack.Pause();  jack.Resume();               // callbacks stop / go on
//
// AlsaNullDevice gives the ALSA host API a configuration of this process's
// own (ALSA_CONFIG_PATH) with one device and nothing else: "travox_null", an
// output that takes the common formats and discards the samples, unpaced
// (AlsaDiscardDevice.cpp). Neither the machine's cards nor its ALSA plugins
// (which may reach other tests' sound servers) are seen. Also before the
// library starts.
#include <sys/types.h>

#include <chrono>
#include <string>

namespace testsupport {

class JackDummyServer {
 public:
  static constexpr int kSlots = 8;
  // startNow false: the server's name is taken and this process points at
  // it, but the server itself starts only with Launch() (a sound server
  // that comes up after the program that uses it).
  explicit JackDummyServer(int sampleRate = 192000, int periodFrames = 1024, bool startNow = true);
  ~JackDummyServer();
  JackDummyServer(const JackDummyServer&) = delete;
  JackDummyServer& operator=(const JackDummyServer&) = delete;

  bool Started() const { return pid_ > 0; }
  // Starts a server whose start was put off; true once it answers.
  // untilDecoderOn: a decoder this process started is running and opens its
  // card on the new server by itself; the server is given back only once the
  // decoder's ports are on it (see WaitForServer), so that a client the test
  // opens next is not one the decoder's process forgets to wake.
  bool Launch(bool untilDecoderOn = false);
  // When the last server started first answered (a test's clock for how
  // soon its program played on it).
  std::chrono::steady_clock::time_point ReadyAt() const { return readyAt_; }
  const std::string& Failure() const { return failure_; }
  const std::string& Name() const { return name_; }
  // The last of what the servers of this object wrote (their errors: a
  // client that did not finish its cycle, a time-out), for a test's report.
  std::string Said() const;
  // Stops and continues the server process (its clients' callbacks stop).
  void Pause();
  void Resume();
  // Ends the server by the signal (SIGKILL: it leaves its clients without a
  // word; SIGTERM: it closes them) and waits for its end; Launch() starts a
  // new one of the same name.
  void End(int signal);

 private:
  bool TakeSlot(int slot);
  void Stop();

  int sampleRate_;
  int periodFrames_;
  std::string name_;
  std::string failure_;
  std::string logPath_;
  pid_t pid_ = -1;
  int lockFd_ = -1;
  std::chrono::steady_clock::time_point readyAt_{};
};

class AlsaNullDevice {
 public:
  static constexpr char kDeviceName[] = "travox_null";
  AlsaNullDevice();
  ~AlsaNullDevice();
  AlsaNullDevice(const AlsaNullDevice&) = delete;
  AlsaNullDevice& operator=(const AlsaNullDevice&) = delete;

 private:
  std::string folder_;
  std::string old_;
  bool hadOld_ = false;
};

}  // namespace testsupport
