// Sound files through the run-time loaded sound-file library: formats read
// back, refused files, and a library that is missing at first.
#include "output/SoundFile.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/output/SoundFileFixture.h"

namespace {

using output_test::SoundFileFolder;

// Where the system keeps the library.
std::string InstalledLibraryPath() {
  platform::SharedLibrary lib;
  if (!lib.Open(kSoundFileLibrary)) return {};
  Dl_info info{};
  if (::dladdr(lib.Symbol("sf_open"), &info) == 0 || info.dli_fname == nullptr) return {};
  return std::filesystem::canonical(info.dli_fname).string();
}

int OpenDescriptors() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

TEST(SoundFile, ReadsTheFormatsTheLibraryWrites) {
  SoundFileFolder folder;
  struct Case {
    const char* name;
    int format;
    float tolerance;
  };
  const Case cases[] = {
      {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0.0f},
      {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.0f / 32768},
      {"pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1.0f / 32768},
      {"pcm24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1.0f / 8388608},
  };
  std::vector<float> tone(1500);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.Write(c.name, c.format, 1, 48000, tone);
    SoundFile file;
    ASSERT_TRUE(file.Open(path)) << file.ErrorText();
    EXPECT_EQ(file.channels, 1);
    EXPECT_EQ(file.sampleRate, 48000);
    EXPECT_EQ(file.frames, 1500);
    std::vector<float> got(1024);
    // A block, the rest, the end; then from the front again.
    ASSERT_EQ(file.Read(got.data(), 1024), 1024);
    for (size_t i = 0; i < 1024; ++i) ASSERT_NEAR(got[i], tone[i], c.tolerance) << i;
    ASSERT_EQ(file.Read(got.data(), 1024), 476);
    for (size_t i = 0; i < 476; ++i) ASSERT_NEAR(got[i], tone[1024 + i], c.tolerance) << i;
    EXPECT_EQ(file.Read(got.data(), 1024), 0);
    EXPECT_EQ(file.Seek(100), 100);
    ASSERT_EQ(file.Read(got.data(), 1), 1);
    EXPECT_NEAR(got[0], tone[100], c.tolerance);
    EXPECT_TRUE(file.Close());
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.channels, 0);
  }
  // What the library reports is passed on as it is.
  SoundFile stereo;
  ASSERT_TRUE(stereo.Open(folder.Write("stereo.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, tone)));
  EXPECT_EQ(stereo.channels, 2);
  EXPECT_EQ(stereo.sampleRate, 44100);
  EXPECT_EQ(stereo.frames, 750);
}

TEST(SoundFile, EachFileHasItsOwnLoadOfTheLibrary) {
  SoundFileFolder folder;
  const std::string path = folder.WriteRamp("ramp.wav", 48000, 3000);
  auto first = std::make_unique<SoundFile>();
  SoundFile second;
  ASSERT_TRUE(first->Open(path));
  ASSERT_TRUE(second.Open(path));
  // The first one frees its load; the second reads on through its own.
  first.reset();
  std::vector<float> got(3000);
  ASSERT_EQ(second.Read(got.data(), 3000), 3000);
  EXPECT_EQ(got[2999], SoundFileFolder::Ramp(2999));
  // A file that was never opened closes without complaint.
  SoundFile never;
  EXPECT_TRUE(never.Close());
}

TEST(SoundFile, RefusedFilesLeaveNothingOpenAndSayWhy) {
  SoundFileFolder folder;
  const std::string fifo = folder.Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string text = folder.Path("text.wav");
  std::ofstream(text) << "this is not a sound file, whatever its name says\n";
  const std::string empty = folder.Path("empty.wav");
  std::ofstream(empty).close();
  struct Case {
    std::string path;
    std::string why;
  };
  const Case cases[] = {
      {folder.Path("missing.wav"), "No such file or directory"},
      {folder.folder.string(), "Not a regular file"},
      // A FIFO without a writer would block a plain open for ever.
      {fifo, "Not a regular file"},
      {text, ""},  // the library's own text
      {empty, ""},
  };
  SoundFile file;
  const int before = OpenDescriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_FALSE(file.Open(c.path));
    EXPECT_FALSE(file.IsOpen());
    const std::string why = file.ErrorText();
    if (!c.why.empty()) {
      EXPECT_EQ(why, c.why);
    } else {
      EXPECT_FALSE(why.empty());
      EXPECT_NE(why, kSoundFileLibraryMissing);
      EXPECT_NE(why, "Not a regular file");
    }
    // The C file of a file the library refused is closed again.
    EXPECT_EQ(OpenDescriptors(), before);
  }
  // A good file afterwards opens as usual and clears the reason.
  ASSERT_TRUE(file.Open(folder.WriteRamp("good.wav", 48000, 10)));
  EXPECT_EQ(file.errorCode, 0);
}

TEST(SoundFile, WithoutTheLibraryEveryOpenSaysSoUntilItAppears) {
  SoundFileFolder folder;
  const std::string path = folder.WriteRamp("ramp.wav", 48000, 100);
  // The test executable looks up libraries in this folder first; the name
  // below is nowhere else.
  const std::filesystem::path libraries = TRAVOX_TEST_LIBRARY_DIR;
  ASSERT_TRUE(std::filesystem::is_directory(libraries)) << libraries;
  const std::filesystem::path late = libraries / "libtravox-test-sndfile.so.1";
  std::filesystem::remove(late);

  SoundFile file("libtravox-test-sndfile.so.1");
  EXPECT_EQ(file.ErrorText(), kSoundFileLibraryMissing);
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_FALSE(file.Open(path));
    EXPECT_EQ(file.ErrorText(), kSoundFileLibraryMissing);
  }
  // Installed while the decoder runs: the next open loads it.
  const std::string installed = InstalledLibraryPath();
  ASSERT_FALSE(installed.empty());
  std::filesystem::create_symlink(installed, late);
  const bool opened = file.Open(path);
  std::filesystem::remove(late);
  ASSERT_TRUE(opened) << file.ErrorText();
  std::vector<float> got(100);
  EXPECT_EQ(file.Read(got.data(), 100), 100);
  EXPECT_EQ(got[99], SoundFileFolder::Ramp(99));
}

}  // namespace
