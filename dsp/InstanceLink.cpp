#include "dsp/InstanceLink.h"

#include "core/Logger.h"

// Until the instance configuration is in the tree: the running instance's
// logger and the settings' initial values.
Penwick::Logger* InstanceLogger(TravoxInstanceConfig*) { return Penwick::DefaultLogger(); }

ToneSettings ReadToneSettings(const TravoxInstanceConfig*) { return ToneSettings{}; }

float ReadResamplerDelaySetting(const TravoxInstanceConfig*) { return 1.0f; }

void PostUserMessage(TravoxInstanceConfig*, int32_t, const char*) {}
