#include "output/MPXSoundcardOutput.h"

#include <algorithm>

#include "core/TravoxInstanceConfig.h"

MPXSoundcardOutput::MPXSoundcardOutput(AudioCallbackProvider* soundcard_, TravoxInstanceConfig* config_)
    : soundcard(soundcard_), config(config_) {
  std::fill(std::begin(hookBuffer), std::end(hookBuffer), 0.0f);
  tilt.timeConstant1 = config->settings.tiltRc.load();
  tilt.sampleRate = static_cast<float>(soundcard->sampleRate());
  tilt.Update();
  // The call dispatches when it happens, so buffers reach the derived
  // class's OnAudio once its construction has finished. The function object
  // holds one pointer and needs no storage of its own.
  soundcard->SetCallback(
      [this](const float* input, float* output, unsigned long frames) { return OnAudio(input, output, frames); });
}

MPXSoundcardOutput::~MPXSoundcardOutput() { MPXSoundcardOutput::Stop(); }

void MPXSoundcardOutput::Start() { running.exchange(true); }

void MPXSoundcardOutput::Stop() {
  if (!running.load()) return;
  running.exchange(false);
}

double MPXSoundcardOutput::GetSpeed(int32_t) { return -1.0; }
