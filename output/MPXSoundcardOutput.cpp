#include "output/MPXSoundcardOutput.h"

#include <algorithm>
#include <cmath>

#include "core/TravoxInstanceConfig.h"

MPXSoundcardOutput::MPXSoundcardOutput(AudioCallbackProvider* soundcard_, TravoxInstanceConfig* config_)
    : startFade(std::max<uint32_t>(1, soundcard_->sampleRate() / 200)),
      startFaded(startFade),
      soundcard(soundcard_),
      config(config_) {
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

void MPXSoundcardOutput::FadeIn(float* samples, uint32_t frames, int32_t channels) {
  const double step = M_PI / static_cast<double>(startFade + 1);
  for (uint32_t f = 0; startFaded < startFade && f < frames; ++f, ++startFaded) {
    const float w = static_cast<float>(0.5 - 0.5 * std::cos(step * static_cast<double>(startFaded + 1)));
    for (int32_t c = 0; c < channels; ++c) samples[static_cast<size_t>(f) * channels + c] *= w;
  }
}
