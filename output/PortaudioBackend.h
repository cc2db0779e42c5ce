#pragma once
// The audio library's calls that need an initialised library, as one
// interface: the PortAudio owner thread (output/PortaudioWrapper.h) is its only
// caller. The process uses the real library (RealPortaudioBackend); tests put
// a scripted library in its place to drive device lists, failing opens and
// callbacks exactly.
//
// The records and codes are the library's own (portaudio.h), passed through
// unchanged.
#include <portaudio.h>

#include <memory>

// Host-API numbering of the library (PaHostApiTypeId). The Windows host APIs
// do not exist on this platform, but their records can still be met (tests,
// and the rules below keep their decisions).
inline constexpr int kHostDirectSound = paDirectSound;  // 1
inline constexpr int kHostMme = paMME;                  // 2
inline constexpr int kHostAlsa = paALSA;                // 8
inline constexpr int kHostWdmKs = paWDMKS;              // 11
inline constexpr int kHostJack = paJACK;                // 12
inline constexpr int kHostWasapi = paWASAPI;            // 13

// DirectSound and MME: left out wherever another host API offers devices.
inline bool IsLegacyHostApi(int type) { return type == kHostDirectSound || type == kHostMme; }

// The WASAPI stream-information block (the library's Windows header is not
// installed here): exclusive mode with raised thread priority first, shared
// mode when the device refuses.
struct WasapiStreamInfo {
  unsigned long size;
  int hostApiType;
  unsigned long version;
  unsigned long flags;
  unsigned long channelMask;
  void* hostProcessorOutput;
  void* hostProcessorInput;
  int threadPriority;
};
inline constexpr unsigned long kWasapiExclusive = 1;         // paWinWasapiExclusive
inline constexpr unsigned long kWasapiThreadPriority = 0x10;  // paWinWasapiThreadPriority
inline constexpr int kWasapiProAudioPriority = 6;            // eThreadPriorityProAudio

// Fills the block for a first (exclusive) or second (shared) try.
void FillWasapiInfo(WasapiStreamInfo& info, bool exclusive);

class PortaudioBackend {
 public:
  virtual ~PortaudioBackend() = default;

  virtual PaError Initialize() = 0;
  virtual PaError Terminate() = 0;
  virtual PaDeviceIndex GetDeviceCount() = 0;
  virtual const PaDeviceInfo* GetDeviceInfo(PaDeviceIndex device) = 0;
  virtual const PaHostApiInfo* GetHostApiInfo(PaHostApiIndex hostApi) = 0;
  virtual PaDeviceIndex GetDefaultInputDevice() = 0;
  virtual PaDeviceIndex GetDefaultOutputDevice() = 0;
  virtual PaError IsFormatSupported(const PaStreamParameters* input, const PaStreamParameters* output,
                                    double sampleRate) = 0;
  virtual PaError OpenStream(PaStream** stream, const PaStreamParameters* input, const PaStreamParameters* output,
                             double sampleRate, unsigned long framesPerBuffer, PaStreamFlags flags,
                             PaStreamCallback* callback, void* userData) = 0;
  virtual PaError SetStreamFinishedCallback(PaStream* stream, PaStreamFinishedCallback* finished) = 0;
  virtual PaError StartStream(PaStream* stream) = 0;
  virtual PaError StopStream(PaStream* stream) = 0;
  virtual PaError CloseStream(PaStream* stream) = 0;
};

// The audio library with its own JACK host left out. The program keeps that
// host from starting by defining its start function (PortaudioBackend.cpp),
// which a build with hidden symbol visibility, or a library linked with
// -Bsymbolic-functions, silently undoes: the library's JACK host then lists
// the server's devices a second time beside JackHost's, under the same names,
// and its close of a stream on an ended server hangs for minutes. Every
// start looks at the library's list: a JACK host in it is logged (once a
// run) and its devices are left out, the others numbered on in their order.
inline constexpr char kLibraryJackHostText[] =
    "The audio library started a JACK host of its own (host API {}, {} devices): its start function was not replaced "
    "in this build. Its devices are left out of the sound-card list; JACK cards are reached through JACK's own client "
    "library";
std::unique_ptr<PortaudioBackend> WithoutLibraryJackHost(PortaudioBackend& library);

// The installed library. One object per process.
PortaudioBackend& RealPortaudioBackend();
