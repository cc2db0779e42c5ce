/*
 * Presents the audio library behind one interface, built from three layers: plain forwarding to
 * the library, a filter that hides devices of the library's own JACK host, and an outer object
 * that adds JackHost's devices after the rest. Device numbers decide the route on the way down:
 * those JackHost claims go to it, the others pass through the filter, which turns them into the
 * library's numbers. Streams are routed by whether JackHost owns them. Initialize has to succeed
 * first, since the filter's table and the numbers given to JackHost are taken from the device list
 * at that moment. The filter's table has no lock, so calls must not overlap.
 */
#include "output/PortaudioBackend.h"

#include <jack/jack.h>

#include <algorithm>
#include <cstring>

#include "core/Logger.h"
#include "output/JackHost.h"

// Resets the whole block first, so a block used for the exclusive try can be filled again for the
// shared one with nothing left over.
void FillWasapiInfo(WasapiStreamInfo& info, bool exclusive) {
  info = WasapiStreamInfo{};
  // Size, type and version form the common head by which a PortAudio host API recognises a block
  // meant for it.
  info.size = sizeof(WasapiStreamInfo);
  info.hostApiType = kHostWasapi;
  info.version = 1;
  // The exclusive try gets 1 | 0x10 = 0x11, the shared one 0x10. The priority bit stays in both,
  // because threadPriority below counts only when it is set.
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
// C linkage and this exact name are what let the definition take the library's place. The index is
// unused, since no host API is registered under it.
extern "C" PaError PaJack_Initialize(PaUtilHostApiRepresentation** hostApi, PaHostApiIndex) {
  *hostApi = nullptr;
  // This must be success: the library gives up its whole start when one host API's start function
  // returns an error.
  return paNoError;
}
// The library's JACK settings are JackHost's.
extern "C" PaError PaJack_SetClientName(const char* name) {
  // jack_client_name_size() counts the terminating null, hence >=: with a size of 64 the longest
  // name accepted has 63 characters.
  if (name == nullptr || std::strlen(name) >= static_cast<size_t>(jack_client_name_size())) return paInvalidFlag;
  JackHost::SetClientName(name);
  return paNoError;
}
// Passes on the pointer JackHost returns, without a copy. The argument is written unconditionally
// and must not be null.
extern "C" PaError PaJack_GetClientName(const char** name) {
  *name = JackHost::GetClientName();
  return paNoError;
}

namespace {

// See WithoutLibraryJackHost in the header.
class LibraryJackHostLeftOut final : public PortaudioBackend {
 public:
  explicit LibraryJackHostLeftOut(PortaudioBackend& library) : library_(library) {}

  PaError Initialize() override;
  // The table of shown devices stays as it was; the next successful Initialize rebuilds it.
  PaError Terminate() override { return library_.Terminate(); }
  PaDeviceIndex GetDeviceCount() override;
  const PaDeviceInfo* GetDeviceInfo(PaDeviceIndex device) override;
  // Host API numbers are not translated, only device numbers are, so the hostApi field of a device
  // record stays a valid argument here.
  const PaHostApiInfo* GetHostApiInfo(PaHostApiIndex hostApi) override { return library_.GetHostApiInfo(hostApi); }
  // A default device that belongs to the hidden host has no shown number and comes out as
  // paNoDevice.
  PaDeviceIndex GetDefaultInputDevice() override { return ShownDevice(library_.GetDefaultInputDevice()); }
  PaDeviceIndex GetDefaultOutputDevice() override { return ShownDevice(library_.GetDefaultOutputDevice()); }
  PaError IsFormatSupported(const PaStreamParameters* input, const PaStreamParameters* output,
                            double sampleRate) override;
  PaError OpenStream(PaStream** stream, const PaStreamParameters* input, const PaStreamParameters* output,
                     double sampleRate, unsigned long framesPerBuffer, PaStreamFlags flags,
                     PaStreamCallback* callback, void* userData) override;
  // Stream pointers are the library's own and pass through the filter unchanged, here and in the
  // calls below.
  PaError SetStreamFinishedCallback(PaStream* stream, PaStreamFinishedCallback* finished) override {
    return library_.SetStreamFinishedCallback(stream, finished);
  }
  PaError StartStream(PaStream* stream) override { return library_.StartStream(stream); }
  PaError StopStream(PaStream* stream) override { return library_.StopStream(stream); }
  PaError CloseStream(PaStream* stream) override { return library_.CloseStream(stream); }

 private:
  // The library's number of a device shown, and back (paNoDevice: none).
  PaDeviceIndex LibraryDevice(PaDeviceIndex shown) const;
  PaDeviceIndex ShownDevice(PaDeviceIndex library) const;
  // Stream parameters with the library's device number; false for a device
  // not shown.
  bool ToLibrary(const PaStreamParameters* shown, PaStreamParameters& copy, const PaStreamParameters*& library) const;

  PortaudioBackend& library_;
  std::vector<PaDeviceIndex> shown_;  // the library's number of each device shown
  // Initialize does not reset this, so repeated starts through the same object log the message
  // once.
  bool said_ = false;
};

// Rebuilds the table at each successful start. With five library devices of which 1 and 3 are
// JACK's, shown_ becomes {0, 2, 4}, and shown device 1 is library device 2. If the library fails
// to start, its error is returned and the earlier table is kept.
PaError LibraryJackHostLeftOut::Initialize() {
  const PaError e = library_.Initialize();
  if (e != paNoError) return e;
  shown_.clear();
  // A negative count is an error code; the loop below then does not run and the table stays empty.
  const PaDeviceIndex count = library_.GetDeviceCount();
  PaHostApiIndex jackHost = -1;
  int left = 0;
  for (PaDeviceIndex d = 0; d < count; ++d) {
    const PaDeviceInfo* device = library_.GetDeviceInfo(d);
    // A device is dropped only when its host API is known to be JACK. One without a record stays
    // in the list, so the numbering still covers it.
    const PaHostApiInfo* hostApi = device != nullptr ? library_.GetHostApiInfo(device->hostApi) : nullptr;
    if (hostApi != nullptr && hostApi->type == paJACK) {
      jackHost = device->hostApi;
      ++left;
      continue;
    }
    shown_.push_back(d);
  }
  // Host API number 0 is valid, so -1 stands for none found.
  if (jackHost >= 0 && !said_) {
    said_ = true;
    Penwick::Log(Penwick::kLogError, kLibraryJackHostText, jackHost, left);
  }
  return paNoError;
}

// The library is asked only so that its error code gets through; the number of devices itself
// comes from the table.
PaDeviceIndex LibraryJackHostLeftOut::GetDeviceCount() {
  const PaDeviceIndex count = library_.GetDeviceCount();
  return count < 0 ? count : static_cast<PaDeviceIndex>(shown_.size());
}

// The sign is tested before the cast, so a negative number ends as paNoDevice and not as a huge
// index.
PaDeviceIndex LibraryJackHostLeftOut::LibraryDevice(PaDeviceIndex shown) const {
  return shown >= 0 && static_cast<size_t>(shown) < shown_.size() ? shown_[static_cast<size_t>(shown)] : paNoDevice;
}

// The position in the table is the shown number: with {0, 2, 4}, library device 4 is shown as 2,
// and library device 1 gives paNoDevice.
PaDeviceIndex LibraryJackHostLeftOut::ShownDevice(PaDeviceIndex library) const {
  const auto it = std::find(shown_.begin(), shown_.end(), library);
  return it != shown_.end() ? static_cast<PaDeviceIndex>(it - shown_.begin()) : paNoDevice;
}

// The caller provides the storage for the copy, because library may end up pointing into it; the
// copy must live as long as that pointer is used. The caller's own parameters are never changed.
// After false, library must not be passed on.
bool LibraryJackHostLeftOut::ToLibrary(const PaStreamParameters* shown, PaStreamParameters& copy,
                                       const PaStreamParameters*& library) const {
  library = shown;
  // No device, or one the host API's own block names: nothing to renumber.
  if (shown == nullptr || shown->device < 0) return true;
  copy = *shown;
  copy.device = LibraryDevice(shown->device);
  library = &copy;
  return copy.device != paNoDevice;
}

// A number outside the table gives nullptr without asking the library.
const PaDeviceInfo* LibraryJackHostLeftOut::GetDeviceInfo(PaDeviceIndex device) {
  const PaDeviceIndex d = LibraryDevice(device);
  return d != paNoDevice ? library_.GetDeviceInfo(d) : nullptr;
}

PaError LibraryJackHostLeftOut::IsFormatSupported(const PaStreamParameters* input, const PaStreamParameters* output,
                                                  double sampleRate) {
  PaStreamParameters in{};
  PaStreamParameters out{};
  const PaStreamParameters* libraryIn = nullptr;
  const PaStreamParameters* libraryOut = nullptr;
  // Both sides must translate before the library is asked, so one hidden or unknown device refuses
  // the whole request.
  if (!ToLibrary(input, in, libraryIn) || !ToLibrary(output, out, libraryOut)) return paInvalidDevice;
  return library_.IsFormatSupported(libraryIn, libraryOut, sampleRate);
}

PaError LibraryJackHostLeftOut::OpenStream(PaStream** stream, const PaStreamParameters* input,
                                           const PaStreamParameters* output, double sampleRate,
                                           unsigned long framesPerBuffer, PaStreamFlags flags,
                                           PaStreamCallback* callback, void* userData) {
  PaStreamParameters in{};
  PaStreamParameters out{};
  const PaStreamParameters* libraryIn = nullptr;
  const PaStreamParameters* libraryOut = nullptr;
  if (!ToLibrary(input, in, libraryIn) || !ToLibrary(output, out, libraryOut)) return paInvalidDevice;
  // The translated copies are locals of this call and stay alive until the library's open has
  // returned.
  return library_.OpenStream(stream, libraryIn, libraryOut, sampleRate, framesPerBuffer, flags, callback, userData);
}

// The installed library itself, every host API it starts.
class LibraryPortaudio final : public PortaudioBackend {
 public:
  // PortAudio counts successful starts; each needs its own Terminate, and the last one really ends
  // the library.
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

// The installed library for every host API but JACK, and JackHost for JACK,
// whose devices and host API follow the library's own.
class InstalledPortaudio final : public PortaudioBackend {
 public:
  // JackHost starts second because its numbers begin where the library's end: with 3 host APIs and
  // 8 shown devices it is given 3 and 8. The device count is the filtered one, while host APIs are
  // counted unfiltered because they are not renumbered. Only the library's start decides the
  // result.
  PaError Initialize() override {
    const PaError e = library_.Initialize();
    if (e != paNoError) return e;
    jack_.Initialize(Pa_GetHostApiCount(), library_.GetDeviceCount());
    return paNoError;
  }
  PaError Terminate() override {
    // Ended in the reverse order of the start.
    jack_.Terminate();
    return library_.Terminate();
  }
  PaDeviceIndex GetDeviceCount() override {
    const PaDeviceIndex n = library_.GetDeviceCount();
    // An error code is passed on as it is; adding JACK's devices to it could turn it into a
    // plausible count.
    return n < 0 ? n : n + jack_.DeviceCount();
  }
  const PaDeviceInfo* GetDeviceInfo(PaDeviceIndex device) override {
    return jack_.IsDevice(device) ? jack_.DeviceInfo(device) : library_.GetDeviceInfo(device);
  }
  const PaHostApiInfo* GetHostApiInfo(PaHostApiIndex hostApi) override {
    // The sign test keeps a negative request from matching a negative hostApiIndex().
    if (hostApi >= 0 && hostApi == jack_.hostApiIndex()) return jack_.HostApiInfo();
    return library_.GetHostApiInfo(hostApi);
  }
  // The default host API is the first with both defaults; JACK's counts
  // when the library's has none.
  PaDeviceIndex GetDefaultInputDevice() override {
    // Input and output use the same test, so both defaults come from the same side.
    return UsesJackDefaults() ? jack_.DefaultInputDevice() : library_.GetDefaultInputDevice();
  }
  PaDeviceIndex GetDefaultOutputDevice() override {
    return UsesJackDefaults() ? jack_.DefaultOutputDevice() : library_.GetDefaultOutputDevice();
  }
  PaError IsFormatSupported(const PaStreamParameters* input, const PaStreamParameters* output,
                            double sampleRate) override {
    switch (Sides(input, output)) {
      case kJack:
        return jack_.IsFormatSupported(input, output, sampleRate);
      case kMixed:
        // One stream cannot span JackHost and the library, so neither of them is asked.
        return paBadIODeviceCombination;
      default:
        return library_.IsFormatSupported(input, output, sampleRate);
    }
  }
  PaError OpenStream(PaStream** stream, const PaStreamParameters* input, const PaStreamParameters* output,
                     double sampleRate, unsigned long framesPerBuffer, PaStreamFlags flags,
                     PaStreamCallback* callback, void* userData) override {
    switch (Sides(input, output)) {
      case kJack:
        // JackHost takes no stream flags; they have an effect on library streams only.
        return jack_.OpenStream(stream, input, output, sampleRate, framesPerBuffer, callback, userData);
      case kMixed:
        return paBadIODeviceCombination;
      default:
        return library_.OpenStream(stream, input, output, sampleRate, framesPerBuffer, flags, callback, userData);
    }
  }
  PaError SetStreamFinishedCallback(PaStream* stream, PaStreamFinishedCallback* finished) override {
    // A stream carries no device number, so ownership of the pointer picks the side, here and in
    // the three calls below.
    return jack_.Owns(stream) ? jack_.SetStreamFinishedCallback(stream, finished)
                              : library_.SetStreamFinishedCallback(stream, finished);
  }
  PaError StartStream(PaStream* stream) override {
    return jack_.Owns(stream) ? jack_.StartStream(stream) : library_.StartStream(stream);
  }
  PaError StopStream(PaStream* stream) override {
    return jack_.Owns(stream) ? jack_.StopStream(stream) : library_.StopStream(stream);
  }
  PaError CloseStream(PaStream* stream) override {
    return jack_.Owns(stream) ? jack_.CloseStream(stream) : library_.CloseStream(stream);
  }

 private:
  enum Side { kLibrary, kJack, kMixed };
  // A null side has no say. If device 8 is JACK's and 2 is not, input 8 alone gives kJack, and
  // input 8 with output 2 gives kMixed. With both sides null the result is kLibrary, which leaves
  // the refusal to the library.
  Side Sides(const PaStreamParameters* input, const PaStreamParameters* output) const {
    const bool jackIn = input != nullptr && jack_.IsDevice(input->device);
    const bool jackOut = output != nullptr && jack_.IsDevice(output->device);
    if ((input != nullptr && output != nullptr && jackIn != jackOut)) return kMixed;
    return jackIn || jackOut ? kJack : kLibrary;
  }
  // Asks the library directly, past the filter: the device numbers are only compared with
  // paNoDevice, so they need no translation. A missing default host API gives a null record and
  // counts as having no defaults. JACK must offer both defaults to be chosen.
  bool UsesJackDefaults() const {
    const PaHostApiInfo* own = Pa_GetHostApiInfo(Pa_GetDefaultHostApi());
    const bool ownHasBoth =
        own != nullptr && own->defaultInputDevice != paNoDevice && own->defaultOutputDevice != paNoDevice;
    return !ownHasBoth && jack_.DefaultInputDevice() != paNoDevice && jack_.DefaultOutputDevice() != paNoDevice;
  }

  // The order matters: library_ keeps a reference to installed_, and members are destroyed in
  // reverse, so the object referred to outlives its user.
  LibraryPortaudio installed_;
  LibraryJackHostLeftOut library_{installed_};
  JackHost jack_;
};

}  // namespace

// The result only refers to the given library, which has to outlive it.
std::unique_ptr<PortaudioBackend> WithoutLibraryJackHost(PortaudioBackend& library) {
  return std::make_unique<LibraryJackHostLeftOut>(library);
}

// Built on the first call, which the language makes safe between threads, and destroyed at normal
// process exit.
PortaudioBackend& RealPortaudioBackend() {
  static InstalledPortaudio backend;
  return backend;
}
