#pragma once
// Test support: sound files written at test time by the sound-file library
// itself (loaded the same way the decoder loads it), in a private folder
// that is removed with the fixture.
#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/SharedLibrary.h"

namespace output_test {

class SoundFileFolder {
 public:
  SoundFileFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "travox-backup-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    folder = pattern;
  }
  ~SoundFileFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  SoundFileFolder(const SoundFileFolder&) = delete;
  SoundFileFolder& operator=(const SoundFileFolder&) = delete;

  std::string Path(const std::string& name) const { return (folder / name).string(); }

  // Writes interleaved samples (frames x channels) in a format of the
  // library (SF_FORMAT_WAV | SF_FORMAT_FLOAT, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, ...)
  // under a temporary name and moves it into place, as a user replacing the
  // file would. Returns the path.
  std::string Write(const std::string& name, int format, int channels, int rate, const std::vector<float>& samples) {
    platform::SharedLibrary lib;
    if (!lib.Open("libsndfile.so.1")) throw std::runtime_error(lib.Error());
    auto open = lib.Function<SNDFILE* (*)(const char*, int, SF_INFO*)>("sf_open");
    auto write = lib.Function<sf_count_t (*)(SNDFILE*, const float*, sf_count_t)>("sf_writef_float");
    auto close = lib.Function<int (*)(SNDFILE*)>("sf_close");
    auto error = lib.Function<const char* (*)(SNDFILE*)>("sf_strerror");
    if (open == nullptr || write == nullptr || close == nullptr || error == nullptr) throw std::runtime_error(lib.Error());
    const std::string path = Path(name);
    const std::string temporary = path + ".part";
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = open(temporary.c_str(), SFM_WRITE, &info);
    if (f == nullptr) throw std::runtime_error(std::string("cannot write a sound file: ") + error(nullptr));
    const sf_count_t frames = static_cast<sf_count_t>(samples.size() / static_cast<size_t>(channels));
    const sf_count_t written = write(f, samples.data(), frames);
    close(f);
    if (written != frames) throw std::runtime_error("short write of a sound file");
    std::filesystem::rename(temporary, path);
    return path;
  }

  // A mono float WAV file whose frame i holds Ramp(i).
  std::string WriteRamp(const std::string& name, int rate, int frames) {
    std::vector<float> samples(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) samples[static_cast<size_t>(i)] = Ramp(i);
    return Write(name, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, rate, samples);
  }
  // Exact in single precision for every frame index below 2^24, and the
  // frame index can be read back from a sample.
  static float Ramp(int64_t frame) { return static_cast<float>(frame) / 131072.0f; }
  static int64_t FrameOf(float sample) { return static_cast<int64_t>(sample * 131072.0f + 0.5f); }

  std::filesystem::path folder;
};

}  // namespace output_test
