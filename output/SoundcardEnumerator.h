#pragma once
// Which sound devices the decoder offers, and which one it plays to by
// default. Every library query goes through the PortAudio owner thread.
//
//     SoundcardEnumerator enumerator(config);
//     std::vector<SoundDevice> outputs = SoundcardChoices(enumerator, kDirectionOutput);
//     // one option per entry: value = index, key text = key, label text = label
//     int32_t device = enumerator.FindDefaultOutputDevice();   // -1: none
//
// A device is offered when it takes one channel of 32-bit floats at the
// output sample rate (WASAPI: exclusive mode first, then shared) and has a
// channel in that direction. DirectSound and MME devices are left out as soon
// as any device of another host API exists.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "output/PortAudioSoundcardStream.h"

class TravoxInstanceConfig;
class PortaudioWrapper;

// One usable device.
struct SoundDevice {
  int32_t index = -1;
  std::string label;  // shown to users
  std::string key;    // "device (host API)", stored in the settings file
};

inline constexpr char kNoSoundCardsText[] = "No sound cards found";

class SoundcardEnumerator {
 public:
  // Uses the process-wide PortaudioWrapper unless another is given (tests).
  explicit SoundcardEnumerator(TravoxInstanceConfig* config, PortaudioWrapper* wrapper = nullptr);

  // The usable devices of a direction (kDirectionOutput or kDirectionInput),
  // in ascending index order.
  std::vector<SoundDevice> ListDevices(int32_t direction);
  // True when some device belongs to a host API other than DirectSound/MME.
  bool HasNonLegacyHostApi();
  // True when the device can be used in the direction. The caller presets
  // both flags; the one of the tested direction is cleared when a WASAPI
  // device refuses exclusive mode. Records passed as null are fetched under the
  // call's own lease on the library's records; records from elsewhere would
  // need a lease of their own held across the call, which a thread must not
  // take twice, so other callers pass null.
  bool CheckDevice(int32_t direction, int32_t index, bool& exclusiveInput, bool& exclusiveOutput,
                   const PaDeviceInfo* device, const PaHostApiInfo* hostApi, bool skipLegacy);
  // The device to play to, or -1.
  int32_t FindDefaultOutputDevice();

 private:
  // The same, for a caller that holds the lease.
  bool AnyNonLegacyHostApi();
  bool Check(int32_t direction, int32_t index, bool& exclusiveInput, bool& exclusiveOutput, const PaDeviceInfo* device,
             const PaHostApiInfo* hostApi, bool skipLegacy);

  TravoxInstanceConfig* config_;
  PortaudioWrapper* wrapper_;
};

// The sort key of an option label: its first 127 bytes with the ranking
// marks applied (see the .cpp); keys compare as unsigned bytes up to the
// first zero byte. Returns <0, 0 or >0.
int CompareSoundcardLabels(const std::string& a, const std::string& b);

// Orders options (anything with a std::string `label`) the way the sound-card
// selection shows them: repeated passes over adjacent pairs, exchanging whole
// records while the first key is greater, so equal labels keep their order.
template <typename Option>
void SortSoundcardOptions(Option* options, int count) {
  if (count < 2) return;
  bool exchanged = true;
  while (exchanged) {
    exchanged = false;
    for (int i = 0; i + 1 < count; ++i) {
      if (CompareSoundcardLabels(options[i].label, options[i + 1].label) > 0) {
        std::swap(options[i], options[i + 1]);
        exchanged = true;
      }
    }
  }
}

// The entries of a sound-card selection list: the usable devices of the
// direction, sorted; with none, the single entry -1 "No sound cards found".
std::vector<SoundDevice> SoundcardChoices(SoundcardEnumerator& enumerator, int32_t direction);
