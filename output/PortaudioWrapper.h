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
#include <portaudio.h>

#include <cstdint>
#include <memory>
#include <thread>

#include "output/PortaudioBackend.h"

class TravoxInstanceConfig;

// Answers of the wrapper itself, outside the library's range of error codes.
inline constexpr PaError kPortaudioNotRunning = -20000;
inline constexpr PaError kPortaudioTimedOut = -20001;

// The text of a library error code or of the two codes above; any thread.
const char* PortaudioErrorText(PaError code);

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

  const PaDeviceInfo* GetDeviceInfo(PaDeviceIndex device);
  PaDeviceIndex GetDeviceCount();
  const PaHostApiInfo* GetHostApiInfo(PaHostApiIndex hostApi);
  PaError OpenStream(PaStream** stream, const PaStreamParameters* input, const PaStreamParameters* output,
                     double sampleRate, unsigned long framesPerBuffer, PaStreamFlags flags, PaStreamCallback* callback,
                     void* userData);
  PaError SetStreamFinishedCallback(PaStream* stream, PaStreamFinishedCallback* finished);
  PaError StartStream(PaStream* stream);
  PaError CloseStream(PaStream* stream);
  PaError StopStream(PaStream* stream);
  PaDeviceIndex GetDefaultInputDevice();
  PaDeviceIndex GetDefaultOutputDevice();
  PaError IsFormatSupported(const PaStreamParameters* input, const PaStreamParameters* output, double sampleRate);
  // Replaces the library's initialisation: the new one is made before the
  // old one is ended, so a library that was initialised stays initialised
  // (open streams stay open); one that had failed is initialised anew.
  // paNoError, or one of the wrapper's own codes when it was not carried out.
  PaError Reinitialize();

  // Test support: a request with any command code (0 and unknown codes clear
  // the request record); the integer result.
  PaError RawRequest(int32_t command);

  struct Core;

 private:
  std::shared_ptr<Core> core_;
  std::thread thread_;
};
