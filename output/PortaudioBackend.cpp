#include "output/PortaudioBackend.h"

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

namespace {

class InstalledPortaudio final : public PortaudioBackend {
 public:
  PaError Initialize() override { return Pa_Initialize(); }
  PaError Terminate() override { return Pa_Terminate(); }
  PaDeviceIndex GetDeviceCount() override { return Pa_GetDeviceCount(); }
  const PaDeviceInfo* GetDeviceInfo(PaDeviceIndex device) override { return Pa_GetDeviceInfo(device); }
  const PaHostApiInfo* GetHostApiInfo(PaHostApiIndex hostApi) override { return Pa_GetHostApiInfo(hostApi); }
  PaDeviceIndex GetDefaultInputDevice() override { return Pa_GetDefaultInputDevice(); }
  PaDeviceIndex GetDefaultOutputDevice() override { return Pa_GetDefaultOutputDevice(); }
  PaError IsFormatSupported(const PaStreamParameters* input, const PaStreamParameters* output,
                            double sampleRate) override {
    return Pa_IsFormatSupported(input, output, sampleRate);
  }
  PaError OpenStream(PaStream** stream, const PaStreamParameters* input, const PaStreamParameters* output,
                     double sampleRate, unsigned long framesPerBuffer, PaStreamFlags flags,
                     PaStreamCallback* callback, void* userData) override {
    return Pa_OpenStream(stream, input, output, sampleRate, framesPerBuffer, flags, callback, userData);
  }
  PaError SetStreamFinishedCallback(PaStream* stream, PaStreamFinishedCallback* finished) override {
    return Pa_SetStreamFinishedCallback(stream, finished);
  }
  PaError StartStream(PaStream* stream) override { return Pa_StartStream(stream); }
  PaError StopStream(PaStream* stream) override { return Pa_StopStream(stream); }
  PaError CloseStream(PaStream* stream) override { return Pa_CloseStream(stream); }
};

}  // namespace

PortaudioBackend& RealPortaudioBackend() {
  static InstalledPortaudio backend;
  return backend;
}
