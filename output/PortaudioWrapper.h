#pragma once
// The process-wide owner of the audio library.
//
// One owner thread makes every library call that needs an initialised library
// (start and end of the library, device and host-API queries, format tests,
// opening, starting, stopping and closing streams). Other threads fill a
// request, wake the owner thread and wait for its answer:
//
//     PortaudioWrapper& pa = PortaudioWrapper::Instance();
//     pa.Start(config);                        // once, early at start-up
//     const PaDeviceInfo* info = pa.GetDeviceInfo(3);
//     PaError e = pa.StartStream(stream);
//     if (e != paNoError) log(PortaudioErrorText(e));
//
// Every wait is bounded. A request made while the owner thread is not running
// (never started, stopping, ended) is answered with kPortaudioNotRunning (a
// null record, paNoDevice for the default devices), never with a made-up
// success. A library call that does not return within the request time-out is
// reported (log and user message, once per hang); its requester gets
// kPortaudioTimedOut, and later requests get the same answer at once while the
// owner thread is still inside that call. The request record is never touched
// while the owner thread may still read or answer it.
//
// The owner thread keeps the instance configuration it reports through by
// shared ownership, so its last log lines at process exit still have a logger.
//
// A re-initialisation ends the library and starts it again, which is the only
// way the library sees a sound card that came after its start (a sound server
// started later, a USB card plugged in): the device list is built anew, and
// device indices may name other devices from then on. Streams still open are
// stopped and closed first. So that the card on air is not interrupted for
// another card's sake, the list is rebuilt while streams are open only when
// the requester may interrupt them, and then at most once a minute;
// otherwise the library stays as it is (a start that had failed is made
// again). Each rebuild counts a generation:
//   - device and host-API records are the library's and end with it: hold a
//     lease (LeaseDeviceRecords) while using them;
//   - a stream request names the generation its stream was opened in; a
//     stream of an earlier generation is closed already, and its requests are
//     answered without a library call (stop and close: done; start and the
//     finished callback: paBadStreamPtr), as are requests on a stream the
//     owner thread does not hold open.
#include <portaudio.h>

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>

#include "output/PortaudioBackend.h"
#include "platform/Mutex.h"

class TravoxInstanceConfig;

// Answers of the wrapper itself, outside the library's range of error codes.
inline constexpr PaError kPortaudioNotRunning = -20000;
inline constexpr PaError kPortaudioTimedOut = -20001;

// The text of a library error code or of the two codes above; any thread.
const char* PortaudioErrorText(PaError code);

// The device's key as the settings store it: "name (host API name)".
std::string SoundDeviceKey(const PaDeviceInfo& device, const PaHostApiInfo& hostApi);

// A stream request that names no generation: the present one.
inline constexpr uint64_t kAnyGeneration = ~uint64_t{0};

enum class PortaudioCommand : int32_t {
  kNone = 0,
  kGetDeviceInfo = 1,
  kGetDeviceCount = 2,
  kGetHostApiInfo = 3,
  kOpenStream = 4,
  kSetStreamFinishedCallback = 5,
  kStartStream = 6,
  kCloseStream = 7,
  kStopStream = 8,
  kGetDefaultInputDevice = 9,
  kGetDefaultOutputDevice = 10,
  kIsFormatSupported = 11,
  kReinitialize = 12,
};

class PortaudioWrapper {
 public:
  static constexpr double kDefaultRequestTimeoutSeconds = 15.0;
  static constexpr double kJoinTimeoutSeconds = 5.0;
  static constexpr double kRebuildSpacingSeconds = 60.0;

  // The process-wide wrapper over the installed library; built on first use
  // (on the main thread during start-up) and destroyed at process exit.
  static PortaudioWrapper& Instance();
  static void DestroyInstance();

  // A wrapper over another library (tests).
  explicit PortaudioWrapper(PortaudioBackend& backend,
                            double requestTimeoutSeconds = kDefaultRequestTimeoutSeconds);
  virtual ~PortaudioWrapper();
  PortaudioWrapper(const PortaudioWrapper&) = delete;
  PortaudioWrapper& operator=(const PortaudioWrapper&) = delete;

  // Keeps the configuration (also when already started) and starts the
  // owner thread with the configuration's affinity mask and normal priority.
  // A second start logs "Starting portaudiowrapper, but already started!"
  // and keeps the running thread. A null configuration starts nothing.
  void Start(std::shared_ptr<TravoxInstanceConfig> config);
  // Stops the owner thread for good (the destructor's steps): later requests
  // get kPortaudioNotRunning. The library is terminated by the owner thread
  // as it ends. A thread stuck in a library call is waited for at most
  // kJoinTimeoutSeconds, then left to finish on its own.
  void Shutdown();

  bool IsRunning() const;

  // The records below stay valid while the lease is held (not across a
  // re-initialisation). A thread holding one must not ask for a
  // re-initialisation, nor take a second lease.
  using DeviceRecordsLease = std::shared_lock<platform::SharedTimedMutex>;
  DeviceRecordsLease LeaseDeviceRecords();
  // Device-list rebuilds so far (0: the list of the start).
  uint64_t Generation() const;

  const PaDeviceInfo* GetDeviceInfo(PaDeviceIndex device);
  PaDeviceIndex GetDeviceCount();
  const PaHostApiInfo* GetHostApiInfo(PaHostApiIndex hostApi);
  // The index of the device with the key (SoundDeviceKey) in the present
  // list, the hint first; paNoDevice when no device has it. With a lease.
  PaDeviceIndex FindDevice(const std::string& key, PaDeviceIndex hint);
  // *generation (when given) receives the generation the stream was opened in.
  PaError OpenStream(PaStream** stream, const PaStreamParameters* input, const PaStreamParameters* output,
                     double sampleRate, unsigned long framesPerBuffer, PaStreamFlags flags, PaStreamCallback* callback,
                     void* userData, uint64_t* generation = nullptr);
  PaError SetStreamFinishedCallback(PaStream* stream, PaStreamFinishedCallback* finished,
                                    uint64_t generation = kAnyGeneration);
  PaError StartStream(PaStream* stream, uint64_t generation = kAnyGeneration);
  PaError CloseStream(PaStream* stream, uint64_t generation = kAnyGeneration);
  PaError StopStream(PaStream* stream, uint64_t generation = kAnyGeneration);
  PaDeviceIndex GetDefaultInputDevice();
  PaDeviceIndex GetDefaultOutputDevice();
  PaError IsFormatSupported(const PaStreamParameters* input, const PaStreamParameters* output, double sampleRate);
  // Ends the library and starts it again, so that its device list is built
  // anew (see above); with streams open, only when interruptOthers is set
  // and the last rebuild is a minute past, else the library is only started
  // again when its start had failed. Waits for the leases held to end (at
  // most the request time-out). paNoError, or one of the wrapper's own codes
  // when it was not carried out.
  PaError Reinitialize(bool interruptOthers = false);

  // Test support: a request with any command code (0 and unknown codes clear
  // the request record); the integer result.
  PaError RawRequest(int32_t command);

  struct Core;

 private:
  std::shared_ptr<Core> core_;
  std::thread thread_;
};
