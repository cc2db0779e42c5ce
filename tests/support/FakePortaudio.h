#pragma once
// Test support: a scripted audio library behind the PortAudio owner thread.
// Host APIs and devices are made up (Windows host APIs included), every call
// is recorded with the thread it came from, and results, failures and hangs
// are scripted. Streams do not run by themselves: the test drives their
// callbacks with RunCallback.
//
//     testsupport::FakePortaudio fake;
//     int wasapi = fake.AddHostApi("Windows WASAPI", paWASAPI);
//     int card = fake.AddDevice({"Speakers", wasapi, 0, 2});
//     fake.FailOpens(4);                          // the next four opens fail
//     PortaudioWrapper wrapper(fake, 2.0);        // 2 s request time-out
//     wrapper.Start(config);
//     ...
//     fake.RunCallback(1024);                     // one buffer of the open stream
#include <portaudio.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "output/PortaudioBackend.h"

namespace testsupport {

class FakePortaudio final : public PortaudioBackend {
 public:
  struct Device {
    std::string name;
    int hostApi = 0;
    int maxInputChannels = 0;
    int maxOutputChannels = 2;
    double defaultSampleRate = 192000.0;
    bool exclusiveOk = true;  // format test in WASAPI exclusive mode
    bool sharedOk = true;     // format test otherwise
    double defaultHighInputLatency = 0.08;
    double defaultHighOutputLatency = 0.09;
  };

  // One opened stream.
  struct Stream {
    int id = 0;
    PaStreamParameters input{};
    PaStreamParameters output{};
    bool hasInput = false;
    bool hasOutput = false;
    unsigned long wasapiFlags = 0;  // of the side that carried a WASAPI block
    double sampleRate = 0.0;
    unsigned long framesPerBuffer = 0;
    PaStreamCallback* callback = nullptr;
    PaStreamFinishedCallback* finished = nullptr;
    void* userData = nullptr;
    bool started = false;
    bool closed = false;
  };

  FakePortaudio() = default;
  ~FakePortaudio() override;

  int AddHostApi(const std::string& name, int type);
  int AddDevice(const Device& device);
  // A card that comes after the library's start (a sound server started
  // later, a USB card plugged in): like the library, the fake lists it from
  // its next start with no initialisation in force.
  void PlugInLater(const Device& device);
  void SetDefaultOutput(int index);
  void SetDefaultInput(int index);

  // Scripted results: the next n calls fail with the code.
  void FailInitialize(int n, PaError code = paUnanticipatedHostError);
  void FailTerminate(int n, PaError code = paUnanticipatedHostError);
  void FailOpens(int n, PaError code = paInvalidDevice);
  void FailStarts(int n, PaError code = paUnanticipatedHostError);
  void FailFinishedCallback(int n, PaError code = paUnanticipatedHostError);

  // The next call of this name ("OpenStream", "CloseStream", "Initialize",
  // ...) blocks until Release(); HangEntered() says whether one is blocked.
  void HangNext(const std::string& call);
  bool WaitHangEntered(int timeoutMs);
  void Release();

  // Drives one buffer of the latest started stream: calls its callback with
  // zeroed buffers of its channel counts. Returns the callback's answer, or
  // -1 when no stream runs. A paComplete or paAbort answer ends the stream
  // and reports it finished, as the library does.
  int RunCallback(unsigned long frames, PaStreamCallbackFlags status = 0, double bufferTime = 0.0);

  // Recorded state.
  std::vector<std::string> Calls() const;
  int CountCalls(const std::string& call) const;
  std::set<std::thread::id> CallingThreads() const;
  int InitializeCalls() const;
  int Nesting() const;  // successful initialisations not yet terminated
  int MaxNesting() const;
  std::vector<Stream> Streams() const;
  int OpenStreams() const;  // opened and not closed

  // PortaudioBackend
  PaError Initialize() override;
  PaError Terminate() override;
  PaDeviceIndex GetDeviceCount() override;
  const PaDeviceInfo* GetDeviceInfo(PaDeviceIndex device) override;
  const PaHostApiInfo* GetHostApiInfo(PaHostApiIndex hostApi) override;
  PaDeviceIndex GetDefaultInputDevice() override;
  PaDeviceIndex GetDefaultOutputDevice() override;
  PaError IsFormatSupported(const PaStreamParameters* input, const PaStreamParameters* output,
                            double sampleRate) override;
  PaError OpenStream(PaStream** stream, const PaStreamParameters* input, const PaStreamParameters* output,
                     double sampleRate, unsigned long framesPerBuffer, PaStreamFlags flags, PaStreamCallback* callback,
                     void* userData) override;
  PaError SetStreamFinishedCallback(PaStream* stream, PaStreamFinishedCallback* finished) override;
  PaError StartStream(PaStream* stream) override;
  PaError StopStream(PaStream* stream) override;
  PaError CloseStream(PaStream* stream) override;

 private:
  struct HostApiRecord {
    PaHostApiInfo info{};
    std::string name;
  };
  struct DeviceRecord {
    PaDeviceInfo info{};
    Device device;
  };
  struct Failure {
    int remaining = 0;
    PaError code = paNoError;
  };

  int AddDeviceLocked(const Device& device);
  // Records the call; blocks when a hang is scripted for it.
  void Enter(const char* call, std::unique_lock<std::mutex>& lock);
  static PaError Take(Failure& f);
  Stream* Find(PaStream* handle);
  bool FormatOk(const PaStreamParameters* p);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<HostApiRecord> hostApis_;
  std::deque<DeviceRecord> devices_;
  std::vector<Device> pluggedLater_;
  int defaultOutput_ = paNoDevice;
  int defaultInput_ = paNoDevice;
  Failure initFail_, terminateFail_, openFail_, startFail_, finishedFail_;
  std::string hangCall_;
  bool hanging_ = false;
  bool released_ = false;
  std::vector<std::string> calls_;
  std::set<std::thread::id> threads_;
  int initializeCalls_ = 0;
  int nesting_ = 0;
  int maxNesting_ = 0;
  std::deque<Stream> streams_;
};

}  // namespace testsupport
