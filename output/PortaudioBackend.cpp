#include "output/PortaudioBackend.h"

#include <jack/jack.h>

#include <cstring>

#include "output/JackHost.h"

void FillWasapiInfo(WasapiStreamInfo& info, bool exclusive) {
  info = WasapiStreamInfo{};
  info.size = sizeof(WasapiStreamInfo);
  info.hostApiType = kHostWasapi;
  info.version = 1;
  info.flags = exclusive ? (kWasapiExclusive | kWasapiThreadPriority) : kWasapiThreadPriority;
  info.channelMask = 0;
  info.hostProcessorOutput = nullptr;
  info.hostProcessorInput = nullptr;
  info.threadPriority = kWasapiProAudioPriority;
}

// The audio library's own JACK host is kept out of every start of the
// library: this program reaches JACK through JackHost (see JackHost.h for
// why). The library finds its host APIs through a table of their start
// functions, which the dynamic linker resolves to this definition before the
// library's own; a host API that starts with no representation is one the
// library leaves out, as it does when no JACK server runs.
struct PaUtilHostApiRepresentation;
extern "C" PaError PaJack_Initialize(PaUtilHostApiRepresentation** hostApi, PaHostApiIndex) {
  *hostApi = nullptr;
  return paNoError;
}
// The library's JACK settings are JackHost's.
extern "C" PaError PaJack_SetClientName(const char* name) {
  if (name == nullptr || std::strlen(name) >= static_cast<size_t>(jack_client_name_size())) return paInvalidFlag;
  JackHost::SetClientName(name);
  return paNoError;
}
extern "C" PaError PaJack_GetClientName(const char** name) {
  *name = JackHost::GetClientName();
  return paNoError;
}

namespace {

// The installed library for every host API but JACK, and JackHost for JACK,
// whose devices and host API follow the library's own.
class InstalledPortaudio final : public PortaudioBackend {
 public:
  PaError Initialize() override {
    const PaError e = Pa_Initialize();
    if (e != paNoError) return e;
    jack_.Initialize(Pa_GetHostApiCount(), Pa_GetDeviceCount());
    return paNoError;
  }
  PaError Terminate() override {
    jack_.Terminate();
    return Pa_Terminate();
  }
  PaDeviceIndex GetDeviceCount() override {
    const PaDeviceIndex n = Pa_GetDeviceCount();
    return n < 0 ? n : n + jack_.DeviceCount();
  }
  const PaDeviceInfo* GetDeviceInfo(PaDeviceIndex device) override {
    return jack_.IsDevice(device) ? jack_.DeviceInfo(device) : Pa_GetDeviceInfo(device);
  }
  const PaHostApiInfo* GetHostApiInfo(PaHostApiIndex hostApi) override {
    if (hostApi >= 0 && hostApi == jack_.hostApiIndex()) return jack_.HostApiInfo();
    return Pa_GetHostApiInfo(hostApi);
  }
  // The default host API is the first with both defaults; JACK's counts
  // when the library's has none.
  PaDeviceIndex GetDefaultInputDevice() override {
    return UsesJackDefaults() ? jack_.DefaultInputDevice() : Pa_GetDefaultInputDevice();
  }
  PaDeviceIndex GetDefaultOutputDevice() override {
    return UsesJackDefaults() ? jack_.DefaultOutputDevice() : Pa_GetDefaultOutputDevice();
  }
  PaError IsFormatSupported(const PaStreamParameters* input, const PaStreamParameters* output,
                            double sampleRate) override {
    switch (Sides(input, output)) {
      case kJack:
        return jack_.IsFormatSupported(input, output, sampleRate);
      case kMixed:
        return paBadIODeviceCombination;
      default:
        return Pa_IsFormatSupported(input, output, sampleRate);
    }
  }
  PaError OpenStream(PaStream** stream, const PaStreamParameters* input, const PaStreamParameters* output,
                     double sampleRate, unsigned long framesPerBuffer, PaStreamFlags flags,
                     PaStreamCallback* callback, void* userData) override {
    switch (Sides(input, output)) {
      case kJack:
        return jack_.OpenStream(stream, input, output, sampleRate, framesPerBuffer, callback, userData);
      case kMixed:
        return paBadIODeviceCombination;
      default:
        return Pa_OpenStream(stream, input, output, sampleRate, framesPerBuffer, flags, callback, userData);
    }
  }
  PaError SetStreamFinishedCallback(PaStream* stream, PaStreamFinishedCallback* finished) override {
    return jack_.Owns(stream) ? jack_.SetStreamFinishedCallback(stream, finished)
                              : Pa_SetStreamFinishedCallback(stream, finished);
  }
  PaError StartStream(PaStream* stream) override {
    return jack_.Owns(stream) ? jack_.StartStream(stream) : Pa_StartStream(stream);
  }
  PaError StopStream(PaStream* stream) override {
    return jack_.Owns(stream) ? jack_.StopStream(stream) : Pa_StopStream(stream);
  }
  PaError CloseStream(PaStream* stream) override {
    return jack_.Owns(stream) ? jack_.CloseStream(stream) : Pa_CloseStream(stream);
  }

 private:
  enum Side { kLibrary, kJack, kMixed };
  Side Sides(const PaStreamParameters* input, const PaStreamParameters* output) const {
    const bool jackIn = input != nullptr && jack_.IsDevice(input->device);
    const bool jackOut = output != nullptr && jack_.IsDevice(output->device);
    if ((input != nullptr && output != nullptr && jackIn != jackOut)) return kMixed;
    return jackIn || jackOut ? kJack : kLibrary;
  }
  bool UsesJackDefaults() const {
    const PaHostApiInfo* own = Pa_GetHostApiInfo(Pa_GetDefaultHostApi());
    const bool ownHasBoth =
        own != nullptr && own->defaultInputDevice != paNoDevice && own->defaultOutputDevice != paNoDevice;
    return !ownHasBoth && jack_.DefaultInputDevice() != paNoDevice && jack_.DefaultOutputDevice() != paNoDevice;
  }

  JackHost jack_;
};

}  // namespace

PortaudioBackend& RealPortaudioBackend() {
  static InstalledPortaudio backend;
  return backend;
}
