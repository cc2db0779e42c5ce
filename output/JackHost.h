#pragma once
// The JACK sound server as one more host API of the audio library, reached
// through JACK's own client library.
//
// The audio library's own JACK host cannot live through its server's end: a
// stream close then waits ten minutes for a process cycle that never comes,
// and ending the library afterwards fails an assertion that ends the
// process. So the installed back end (output/PortaudioBackend.cpp) keeps the
// library off JACK altogether and lists this host's devices after the
// library's own, under the names the library gave them ("system (JACK Audio
// Connection Kit)"), so that stored settings find their card as before:
//   - a device is a JACK client with audio ports; its output channels are
//     that client's input ports, its input channels its output ports;
//   - a stream is a JACK client of its own, named as the library named its
//     client ("PortAudio" unless PaJack_SetClientName set another), with the
//     library's port names "out_0", "out_1" ... and "in_0" ..., connected to
//     the device's ports in their order when started;
//   - the sample callback sees interleaved 32-bit floats and the library's
//     time information, as with any other host API.
//
// A server can end at any time, or stop answering (a stopped process): then
// any call of JACK's client library may wait for ever. Every such call runs
// on one thread of this host's, and the owner thread waits for it at most
// the call time-out; a call that does not return in time is abandoned, never
// waited for: what it was doing (a client being closed) finishes on its own
// when the server answers or ends, and while it hangs, later calls fail at
// once instead of piling up behind it; one that has not returned a second
// after it was left, while its server runs (not stopped), has the program
// start again in place (see kHungRestartSeconds). The end of the server (or
// of the
// stream's client) is reported through the stream's finished callback, so
// that the stream is opened again on the server that comes next.
//
// Called by the audio library's owner thread only (PortaudioBackend); the
// process cycle and the server's end arrive on JACK's threads.
#include <portaudio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class JackHost {
 public:
  static constexpr char kHostApiName[] = "JACK Audio Connection Kit";
  static constexpr double kDefaultCallSeconds = 5.0;
  static constexpr char kTestClientVariable[] = "TRAVOX_TEST_JACK_CLIENT";
  // How long a close is waited for before it is left to finish on its own.
  static constexpr double kCloseWaitSeconds = 1.0;
  // A call left to finish on its own that has not returned, and whose
  // thread has not moved (no switch in or out of it) for this long, while
  // its server runs, has the program start again in place (where the program
  // enabled that: platform/FaultRestart.h), once its run is this old; one
  // that moves but has not returned this long after it was left, as well.
  static constexpr double kHungRestartSeconds = 1.0;
  static constexpr double kHungRestartMovingSeconds = 30.0;
  static constexpr double kHungRestartLeastRunSeconds = 10.0;

  // The name the streams' clients take (the text is kept, not copied);
  // the audio library's JACK settings (PaJack_SetClientName) come here.
  static void SetClientName(const char* name);
  static const char* GetClientName();
  // Inside a stream's sample callback, with the first block of a cycle that
  // follows cycles the server skipped: the frames its count went on by
  // beyond those the cycle before asked for. 0 elsewhere (and on the audio
  // library's own hosts' threads).
  static uint32_t CycleSkippedFrames();
  // Inside a stream's sample callback with two output channels: the ports'
  // buffers of the block the callback fills (null elsewhere). A callback
  // that filled them says so (NoteCycleChannelsFilled), and its
  // interleaved output is then not taken apart into them.
  static float* const* CycleChannels();
  static void NoteCycleChannelsFilled();
  // Test support: the name from kTestClientVariable, where it is set.
  // A JACK client waits for its server's first word on a socket named after
  // the client alone, shared by every server on the machine: two programs
  // whose clients open under one name at one moment, each on a server of its
  // own (tests run side by side), can take each other's.
  static void NameClientFromEnvironment();

  explicit JackHost(double callSeconds = kDefaultCallSeconds);
  ~JackHost();
  JackHost(const JackHost&) = delete;
  JackHost& operator=(const JackHost&) = delete;

  // The starts nest as the audio library's do: the first places the
  // server's devices (none when no server answers), numbered from
  // firstDevice, under the host API index given; every start lists them anew
  // (open streams play on); the last end forgets them. Streams are closed by
  // their owner before the last end. The records change only here, while
  // nobody holds them (the owner thread's device-record lease).
  void Initialize(PaHostApiIndex hostApiIndex, PaDeviceIndex firstDevice);
  void Terminate();

  // Null when no server answered at the first start.
  const PaHostApiInfo* HostApiInfo() const;
  PaHostApiIndex hostApiIndex() const { return hostApiIndex_; }
  int DeviceCount() const { return static_cast<int>(devices_.size()); }
  bool IsDevice(PaDeviceIndex device) const;
  const PaDeviceInfo* DeviceInfo(PaDeviceIndex device) const;
  // This host's defaults as device indices, paNoDevice when none.
  PaDeviceIndex DefaultInputDevice() const;
  PaDeviceIndex DefaultOutputDevice() const;

  bool Owns(PaStream* stream) const;
  PaError IsFormatSupported(const PaStreamParameters* input, const PaStreamParameters* output,
                            double sampleRate) const;
  PaError OpenStream(PaStream** stream, const PaStreamParameters* input, const PaStreamParameters* output,
                     double sampleRate, unsigned long framesPerBuffer, PaStreamCallback* callback, void* userData);
  PaError SetStreamFinishedCallback(PaStream* stream, PaStreamFinishedCallback* finished);
  PaError StartStream(PaStream* stream);
  // Ends the callbacks (the finished callback follows); the client stays.
  PaError StopStream(PaStream* stream);
  // Stops and ends the stream's client; a close that does not return within
  // kCloseWaitSeconds goes on without being waited for.
  PaError CloseStream(PaStream* stream);

  // Calls abandoned so far (tests).
  uint64_t AbandonedCalls() const;

  struct Stream;
  struct Caller;

 private:
  struct Device {
    PaDeviceInfo info{};
    std::string name;
  };

  const Device* DeviceOf(PaDeviceIndex device) const;
  void List();

  const double callSeconds_;
  std::shared_ptr<Caller> caller_;
  int starts_ = 0;
  PaHostApiIndex hostApiIndex_ = -1;
  PaDeviceIndex firstDevice_ = 0;
  bool listed_ = false;
  double sampleRate_ = 0.0;
  PaHostApiInfo hostApi_{};
  std::vector<std::unique_ptr<Device>> devices_;
  std::vector<std::shared_ptr<Stream>> streams_;
};
