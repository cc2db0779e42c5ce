#pragma once
// What the signal-processing blocks need of their instance configuration,
// in one place: the logger their messages go to, the user-message ring, and
// the few settings the tone generators and the resampler read.
#include <cstdint>

class TravoxInstanceConfig;
namespace Penwick {
class Logger;
}

// The owner's logger; without an owner the running instance's (may be null).
Penwick::Logger* InstanceLogger(TravoxInstanceConfig* owner);

// The settings a tone generator reads once per frame.
struct ToneSettings {
  bool toneOn = false;
  int32_t toneType = 0;
  float toneFrequency = 400.0f;
  bool emphasisOn = false;
  float emphasisTimeConstant = 0.0f;  // microseconds
  int32_t sampleRate = 192000;
};
ToneSettings ReadToneSettings(const TravoxInstanceConfig* owner);

// The output delay setting in seconds, from which the synchronising
// resampler takes its gains (1.0 when there is no owner).
float ReadResamplerDelaySetting(const TravoxInstanceConfig* owner);

// Posts a dated user message of the given kind (key 0) to the owner's message
// ring; does nothing without an owner.
void PostUserMessage(TravoxInstanceConfig* owner, int32_t kind, const char* text);
