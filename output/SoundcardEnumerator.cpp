/*
 * Probes PortAudio for devices that can carry the decoder's signal and turns them into labelled,
 * sorted choices. The public methods take the lease on the device records and leave the work to
 * AnyNonLegacyHostApi and Check, which expect it to be held already. ListDevices and
 * FindDefaultOutputDevice first find out whether legacy host APIs are to be skipped, then run
 * Check on the devices by index. SoundcardChoices sorts the list by labels, whose wording the sort
 * keys below depend on.
 */
#include "output/SoundcardEnumerator.h"

#include <fmt/format.h>

#include <cstring>

#include "core/TravoxInstanceConfig.h"
#include "output/PortaudioWrapper.h"

// The config is kept as a plain pointer and is read at each probe for the sample rate and the
// logger, so it must outlive the enumerator.
SoundcardEnumerator::SoundcardEnumerator(TravoxInstanceConfig* config, PortaudioWrapper* wrapper)
    : config_(config), wrapper_(wrapper != nullptr ? wrapper : &PortaudioWrapper::Instance()) {}

bool SoundcardEnumerator::HasNonLegacyHostApi() {
  const auto lease = wrapper_->LeaseDeviceRecords();
  return AnyNonLegacyHostApi();
}

bool SoundcardEnumerator::CheckDevice(int32_t direction, int32_t index, bool& exclusiveInput, bool& exclusiveOutput,
                                      const PaDeviceInfo* device, const PaHostApiInfo* hostApi, bool skipLegacy) {
  // A thread must not take the lease twice, so the other methods here, which already hold it, call
  // Check directly and never this wrapper.
  const auto lease = wrapper_->LeaseDeviceRecords();
  return Check(direction, index, exclusiveInput, exclusiveOutput, device, hostApi, skipLegacy);
}

bool SoundcardEnumerator::AnyNonLegacyHostApi() {
  const PaDeviceIndex count = wrapper_->GetDeviceCount();
  for (PaDeviceIndex i = 0; i < count; ++i) {
    const PaDeviceInfo* device = wrapper_->GetDeviceInfo(i);
    // An index without a record is passed over silently here; ListDevices logs it when it walks
    // the same indices.
    if (device == nullptr) continue;
    const PaHostApiInfo* hostApi = wrapper_->GetHostApiInfo(device->hostApi);
    if (hostApi != nullptr && !IsLegacyHostApi(hostApi->type)) return true;
  }
  return false;
}

bool SoundcardEnumerator::Check(int32_t direction, int32_t index, bool& exclusiveInput, bool& exclusiveOutput,
                                const PaDeviceInfo* device, const PaHostApiInfo* hostApi, bool skipLegacy) {
  // Null records are looked up from the index and the device's own host API number. A failed
  // lookup is logged and counts as unusable, so nothing below reads through a null pointer.
  if (device == nullptr) {
    device = wrapper_->GetDeviceInfo(index);
    if (device == nullptr) {
      config_->logger.Log(Penwick::kLogWarning, "Unknown audio device {:d}", index);
      return false;
    }
  }
  if (hostApi == nullptr) {
    hostApi = wrapper_->GetHostApiInfo(device->hostApi);
    if (hostApi == nullptr) {
      config_->logger.Log(Penwick::kLogWarning, "Unknown host api {} for device {}", device->hostApi, index);
      return false;
    }
  }
  if (skipLegacy && IsLegacyHostApi(hostApi->type)) return false;

  PaStreamParameters parameters{};
  parameters.device = index;
  parameters.channelCount = 1;
  parameters.sampleFormat = paFloat32;
  parameters.suggestedLatency = 0.0;
  parameters.hostApiSpecificStreamInfo = nullptr;
  // Declared outside the WASAPI branch because parameters keeps a pointer to it that both probes
  // read.
  WasapiStreamInfo wasapi{};
  const bool isWasapi = hostApi->type == kHostWasapi;
  if (isWasapi) {
    FillWasapiInfo(wasapi, true);
    parameters.hostApiSpecificStreamInfo = &wasapi;
  }
  // Any direction other than kDirectionOutput is probed as input.
  const bool output = direction == kDirectionOutput;
  const double rate = static_cast<double>(config_->sampleRate);
  // Captures by reference, so the second call sees the shared-mode settings written into wasapi
  // after the first one failed.
  const auto test = [&] {
    return output ? wrapper_->IsFormatSupported(nullptr, &parameters, rate)
                  : wrapper_->IsFormatSupported(&parameters, nullptr, rate);
  };
  PaError result = test();
  if (result != paFormatIsSupported && isWasapi) {
    // Rewrites the structure parameters already points to. Only the tested direction's flag is
    // cleared, and it is cleared even if shared mode is refused as well.
    FillWasapiInfo(wasapi, false);
    (output ? exclusiveOutput : exclusiveInput) = false;
    result = test();
  }
  // A passed probe is not enough: a device that reports zero channels in the direction is turned
  // down too.
  const int channels = output ? device->maxOutputChannels : device->maxInputChannels;
  return result == paFormatIsSupported && channels != 0;
}

std::vector<SoundDevice> SoundcardEnumerator::ListDevices(int32_t direction) {
  std::vector<SoundDevice> devices;
  const auto lease = wrapper_->LeaseDeviceRecords();
  const PaDeviceIndex count = wrapper_->GetDeviceCount();
  // Settled once for the whole list, from the presence of another host API and not from its
  // devices passing the probe. One WASAPI device that fails Check still keeps MME and DirectSound
  // out.
  const bool skip = AnyNonLegacyHostApi();
  for (PaDeviceIndex index = 0; index < count; ++index) {
    const PaDeviceInfo* device = wrapper_->GetDeviceInfo(index);
    if (device == nullptr) {
      config_->logger.Log(Penwick::kLogWarning, "Unknown audio device {:d}", index);
      continue;
    }
    const PaHostApiInfo* hostApi = wrapper_->GetHostApiInfo(device->hostApi);
    if (hostApi == nullptr) {
      config_->logger.Log(Penwick::kLogWarning, "Unknown host api {} for device {}", device->hostApi, index);
      continue;
    }
    if (skip && IsLegacyHostApi(hostApi->type)) continue;
    // Preset for each device, because Check only ever clears a flag; carried over, one refusal
    // would mark the devices after it as not exclusive.
    bool exclusiveInput = true;
    bool exclusiveOutput = true;
    if (!Check(direction, index, exclusiveInput, exclusiveOutput, device, hostApi, skip)) continue;
    SoundDevice entry;
    entry.index = index;
    // Only WASAPI labels tell the exclusive mode, for example "Mic (WASAPI, exclusive: yes)"
    // against "Mic (MME)". The sort rules look for the text from the opening parenthesis on, so a
    // change of this format must be matched there.
    if (hostApi->type == kHostWasapi) {
      const bool exclusive = direction == kDirectionOutput ? exclusiveOutput : exclusiveInput;
      entry.label = fmt::format("{} ({}, exclusive: {})", device->name, hostApi->name, exclusive ? "yes" : "no");
    } else {
      entry.label = fmt::format("{} ({})", device->name, hostApi->name);
    }
    entry.key = SoundDeviceKey(*device, *hostApi);
    devices.push_back(std::move(entry));
  }
  return devices;
}

int32_t SoundcardEnumerator::FindDefaultOutputDevice() {
  const auto lease = wrapper_->LeaseDeviceRecords();
  const bool skip = AnyNonLegacyHostApi();
  // Check needs both flags, but their values play no part in the choice.
  bool exclusiveInput = true;
  bool exclusiveOutput = true;
  const PaDeviceIndex preferred = wrapper_->GetDefaultOutputDevice();
  // With null records Check fetches them itself, so a default index that has no record is logged
  // and refused, and the search below takes the first usable index.
  if (Check(kDirectionOutput, preferred, exclusiveInput, exclusiveOutput, nullptr, nullptr, skip)) {
    return wrapper_->GetDefaultOutputDevice();
  }
  const PaDeviceIndex count = wrapper_->GetDeviceCount();
  for (PaDeviceIndex index = 0; index < count; ++index) {
    if (Check(kDirectionOutput, index, exclusiveInput, exclusiveOutput, nullptr, nullptr, skip)) return index;
  }
  return -1;
}

namespace {

constexpr int kKeySize = 128;
constexpr int kRankByte = 31;

// Applies one rule to the first occurrence of its text only.
char* FindInKey(unsigned char (&key)[kKeySize], const char* text) {
  return std::strstr(reinterpret_cast<char*>(key), text);
}

// Labels with "Microsoft" first at that position; "Stream (via VLC)" and
// empty parentheses after the others; the same device under several host
// APIs in the order WASAPI, Kernel Streaming, MME, DirectSound. Byte 31 holds
// the host-API rank, so that long names compare on their first 31 bytes and
// then on the host API.
void BuildSortKey(const std::string& label, unsigned char (&key)[kKeySize]) {
  std::memset(key, 0, sizeof key);
  // At most 127 bytes are copied into the zeroed key, so a zero byte always ends it for strstr.
  std::memcpy(key, label.data(), std::min<size_t>(label.size(), kKeySize - 1));
  // 0x01 is the lowest byte that does not end the key, and 0xFF the highest, as keys compare
  // unsigned.
  if (char* p = FindInKey(key, "Microsoft")) p[0] = 0x01;
  if (char* p = FindInKey(key, "()")) p[1] = static_cast<char>(0xFF);
  struct HostRule {
    const char* text;
    char digit;
    unsigned char rank;
  };
  static constexpr HostRule kHostRules[] = {
      {"(WASAPI", '0', 1}, {"(Kernel Streaming", '1', 2}, {"(MME", '2', 3}, {"(DirectSound", '3', 4}};
  for (const HostRule& rule : kHostRules) {
    // The letter after the parenthesis becomes the digit: "Mic (WASAPI" turns into "Mic (0ASAPI"
    // and "Mic (MME)" into "Mic (2ME)", so WASAPI comes first. In a label shorter than 31 bytes
    // the rank lies behind the end of the key and has no effect; being nonzero, it never cuts a
    // longer one short.
    if (char* p = FindInKey(key, rule.text)) {
      p[1] = rule.digit;
      key[kRankByte] = rule.rank;
    }
  }
  if (char* p = FindInKey(key, "Stream (via VLC)")) p[0] = static_cast<char>(0xFF);
}

}  // namespace

int CompareSoundcardLabels(const std::string& a, const std::string& b) {
  unsigned char ka[kKeySize];
  unsigned char kb[kKeySize];
  BuildSortKey(a, ka);
  BuildSortKey(b, kb);
  for (int i = 0; i < kKeySize - 1; ++i) {
    if (ka[i] != kb[i]) return ka[i] < kb[i] ? -1 : 1;
    // The bytes are equal here, so a zero ends both keys at once. Stopping keeps a rank byte
    // behind the end of a short key out of the comparison.
    if (ka[i] == 0) return 0;
  }
  return 0;
}

std::vector<SoundDevice> SoundcardChoices(SoundcardEnumerator& enumerator, int32_t direction) {
  std::vector<SoundDevice> devices = enumerator.ListDevices(direction);
  if (devices.empty()) {
    // Keeps the list from ever being empty; index -1 stands for no device, as in
    // FindDefaultOutputDevice.
    devices.push_back(SoundDevice{-1, kNoSoundCardsText, kNoSoundCardsText});
    return devices;
  }
  SortSoundcardOptions(devices.data(), static_cast<int>(devices.size()));
  return devices;
}
