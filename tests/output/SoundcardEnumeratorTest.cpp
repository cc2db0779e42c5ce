// Device lists, labels, the legacy filter, the default device and the order
// of the selection list, on made-up host-API records.
#include "output/SoundcardEnumerator.h"

#include <gtest/gtest.h>

#include "output/PortaudioWrapper.h"
#include "tests/support/FakePortaudio.h"
#include "tests/support/MessageCapture.h"

namespace {

using testsupport::FakePortaudio;

std::vector<std::string> Labels(const std::vector<SoundDevice>& devices) {
  std::vector<std::string> out;
  for (const auto& d : devices) out.push_back(std::to_string(d.index) + " " + d.label);
  return out;
}

class SoundcardEnumeratorTest : public ::testing::Test {
 protected:
  void Begin() { wrapper.Start(capture.shared()); }
  FakePortaudio fake;
  MessageCapture capture;
  PortaudioWrapper wrapper{fake, 5.0};
  SoundcardEnumerator enumerator{capture.owner(), &wrapper};
};

TEST_F(SoundcardEnumeratorTest, LegacyHostApisAreListedOnlyWhileNothingElseOffersDevices) {
  const int mme = fake.AddHostApi("MME", paMME);
  const int ds = fake.AddHostApi("Windows DirectSound", paDirectSound);
  fake.AddDevice({"Speakers", mme, 0, 2});
  fake.AddDevice({"Speakers", ds, 0, 2});
  Begin();
  EXPECT_FALSE(enumerator.HasNonLegacyHostApi());
  EXPECT_EQ(Labels(enumerator.ListDevices(kDirectionOutput)),
            (std::vector<std::string>{"0 Speakers (MME)", "1 Speakers (Windows DirectSound)"}));

  const int asio = fake.AddHostApi("ASIO", paASIO);
  fake.AddDevice({"Card", asio, 0, 8});
  fake.SetDefaultOutput(0);
  EXPECT_TRUE(enumerator.HasNonLegacyHostApi());
  const std::vector<SoundDevice> devices = enumerator.ListDevices(kDirectionOutput);
  EXPECT_EQ(Labels(devices), (std::vector<std::string>{"2 Card (ASIO)"}));
  EXPECT_EQ(devices[0].key, "Card (ASIO)");
  // The default (an MME device) is skipped too: the lowest usable index wins.
  EXPECT_EQ(enumerator.FindDefaultOutputDevice(), 2);
}

TEST_F(SoundcardEnumeratorTest, WasapiLabelsSayWhetherExclusiveModeWorks) {
  const int wasapi = fake.AddHostApi("Windows WASAPI", paWASAPI);
  FakePortaudio::Device exclusive{"Studio", wasapi, 2, 2};
  FakePortaudio::Device shared{"Speakers", wasapi, 0, 2};
  shared.exclusiveOk = false;
  FakePortaudio::Device neither{"Broken", wasapi, 0, 2};
  neither.exclusiveOk = false;
  neither.sharedOk = false;
  FakePortaudio::Device inputOnly{"Microphone", wasapi, 1, 0};
  inputOnly.exclusiveOk = false;
  fake.AddDevice(exclusive);
  fake.AddDevice(shared);
  fake.AddDevice(neither);
  fake.AddDevice(inputOnly);
  Begin();
  const std::vector<SoundDevice> outputs = enumerator.ListDevices(kDirectionOutput);
  EXPECT_EQ(Labels(outputs), (std::vector<std::string>{"0 Studio (Windows WASAPI, exclusive: yes)",
                                                       "1 Speakers (Windows WASAPI, exclusive: no)"}));
  EXPECT_EQ(outputs[1].key, "Speakers (Windows WASAPI)");
  EXPECT_EQ(Labels(enumerator.ListDevices(kDirectionInput)),
            (std::vector<std::string>{"0 Studio (Windows WASAPI, exclusive: yes)",
                                      "3 Microphone (Windows WASAPI, exclusive: no)"}));

  // Only the flag of the tested direction is touched.
  bool in = true, out = true;
  EXPECT_TRUE(enumerator.CheckDevice(kDirectionOutput, 1, in, out, nullptr, nullptr, true));
  EXPECT_TRUE(in);
  EXPECT_FALSE(out);
}

TEST_F(SoundcardEnumeratorTest, DevicesWithoutRecordsAreLoggedAndSkipped) {
  const int jack = fake.AddHostApi("JACK Audio Connection Kit", paJACK);
  fake.AddDevice({"system", jack, 2, 2});
  fake.AddDevice({"orphan", 7, 2, 2});  // its host API does not exist
  Begin();
  EXPECT_EQ(Labels(enumerator.ListDevices(kDirectionOutput)),
            (std::vector<std::string>{"0 system (JACK Audio Connection Kit)"}));
  bool in = true, out = true;
  EXPECT_FALSE(enumerator.CheckDevice(kDirectionOutput, 5, in, out, nullptr, nullptr, false));
  EXPECT_TRUE(capture.WaitForLines("Unknown host api 7 for device 1", 1));
  EXPECT_TRUE(capture.WaitForLines("Unknown audio device 5", 1));
}

TEST_F(SoundcardEnumeratorTest, TheDefaultDeviceIsUsedOnlyWhenItPassesTheSameTest) {
  const int jack = fake.AddHostApi("JACK Audio Connection Kit", paJACK);
  fake.AddDevice({"capture", jack, 2, 0});
  fake.AddDevice({"playback", jack, 0, 2});
  fake.AddDevice({"monitor", jack, 0, 2});
  Begin();
  fake.SetDefaultOutput(2);
  EXPECT_EQ(enumerator.FindDefaultOutputDevice(), 2);
  fake.SetDefaultOutput(0);  // no output channel
  EXPECT_EQ(enumerator.FindDefaultOutputDevice(), 1);
  fake.SetDefaultOutput(paNoDevice);
  EXPECT_EQ(enumerator.FindDefaultOutputDevice(), 1);
  EXPECT_TRUE(capture.WaitForLines("Unknown audio device -1", 1));
}

TEST_F(SoundcardEnumeratorTest, NoUsableDeviceGivesTheSingleNoSoundCardsChoice) {
  const int jack = fake.AddHostApi("JACK Audio Connection Kit", paJACK);
  fake.AddDevice({"capture", jack, 2, 0});
  Begin();
  const std::vector<SoundDevice> choices = SoundcardChoices(enumerator, kDirectionOutput);
  ASSERT_EQ(choices.size(), 1u);
  EXPECT_EQ(choices[0].index, -1);
  EXPECT_EQ(choices[0].label, "No sound cards found");
  EXPECT_EQ(choices[0].key, "No sound cards found");
  EXPECT_EQ(enumerator.FindDefaultOutputDevice(), -1);
}

TEST_F(SoundcardEnumeratorTest, WithoutAnInitialisedLibraryThereIsNothingToOffer) {
  const int jack = fake.AddHostApi("JACK Audio Connection Kit", paJACK);
  fake.AddDevice({"system", jack, 2, 2});
  fake.SetDefaultOutput(0);
  fake.FailInitialize(1);
  Begin();
  EXPECT_TRUE(enumerator.ListDevices(kDirectionOutput).empty());
  EXPECT_EQ(enumerator.FindDefaultOutputDevice(), -1);
}

TEST(SoundcardSortTest, LabelsAreOrderedByTheRankingRules) {
  struct Case {
    const char* first;
    const char* second;
  };
  const std::string longName(40, 'x');
  // Each pair is in its sorted order.
  const Case cases[] = {
      {"Line (MME)", "Line (ASIO)"},  // "(2ME" sorts before "(ASIO"
      {"Out (WASAPI)", "Out (Kernel Streaming)"},
      {"Out (Kernel Streaming)", "Out (MME)"},
      {"Out (MME)", "Out (DirectSound)"},
      {"Microsoft Sound Mapper (MME)", "AAA (MME)"},
      {"Zeta (MME)", "Stream (via VLC)"},
      {"Speakers (MME)", "Speakers ()"},
      {"Speakers", "Speakers (MME)"},  // a shorter key first
  };
  for (const Case& c : cases) {
    EXPECT_LT(CompareSoundcardLabels(c.first, c.second), 0) << c.first << " / " << c.second;
    EXPECT_GT(CompareSoundcardLabels(c.second, c.first), 0) << c.second << " / " << c.first;
  }
  EXPECT_EQ(CompareSoundcardLabels("Same (MME)", "Same (MME)"), 0);
  // Long names compare on their first 31 bytes, then on the host API rank.
  EXPECT_LT(CompareSoundcardLabels(longName + "b (MME)", longName + "a (DirectSound)"), 0);
  EXPECT_LT(CompareSoundcardLabels(longName + "z (WASAPI)", longName + "a (MME)"), 0);
  // Only the first 127 bytes count.
  EXPECT_EQ(CompareSoundcardLabels(std::string(127, 'q') + "a", std::string(127, 'q') + "b"), 0);
}

TEST(SoundcardSortTest, TheSortExchangesWholeRecordsAndKeepsEqualLabelsInOrder) {
  struct Option {
    int value;
    std::string key;
    std::string label;
  };
  std::vector<Option> options = {{1, "a", "Out (DirectSound)"},
                                 {2, "b", "Out (MME)"},
                                 {3, "c", "Stream (via VLC)"},
                                 {4, "d", "Out (WASAPI)"},
                                 {5, "e", "Microsoft Sound Mapper"},
                                 {6, "f", "Out (MME)"},
                                 {7, "g", "Out (Kernel Streaming)"}};
  SortSoundcardOptions(options.data(), static_cast<int>(options.size()));
  std::vector<int> order;
  for (const Option& o : options) order.push_back(o.value);
  EXPECT_EQ(order, (std::vector<int>{5, 4, 7, 2, 6, 1, 3}));
  EXPECT_EQ(options[0].key, "e");
  SortSoundcardOptions(options.data(), 1);
  SortSoundcardOptions(options.data(), 0);
}

}  // namespace

namespace {

// The audio library's list through the check for a JACK host of its own.
class LibraryJackHostCheck : public ::testing::Test {
 protected:
  LibraryJackHostCheck() { Penwick::SetDefaultLogger(&capture.owner()->logger); }
  ~LibraryJackHostCheck() override {
    wrapper.Shutdown();
    Penwick::SetDefaultLogger(nullptr);
  }
  void Begin() { wrapper.Start(capture.shared()); }
  std::vector<std::string> Outputs() { return Labels(enumerator.ListDevices(kDirectionOutput)); }
  // How many of every line logged hold the text (ends the run first).
  int LinesHolding(const std::string& text) {
    wrapper.Shutdown();
    int n = 0;
    for (const std::string& line : capture.Lines()) n += line.find(text) != std::string::npos;
    return n;
  }

  FakePortaudio fake;
  MessageCapture capture;
  std::unique_ptr<PortaudioBackend> backend = WithoutLibraryJackHost(fake);
  PortaudioWrapper wrapper{*backend, 5.0};
  SoundcardEnumerator enumerator{capture.owner(), &wrapper};
};

// The audio library's own JACK host, started after all (a build where the
// program's replacement of its start function did not take): said once in
// the log, and its devices are not listed, not chosen as the default and not
// opened; the other devices keep their order, and a stream opens on the one
// chosen. Nothing checked the list: the server's devices were listed twice,
// under the same names.
TEST_F(LibraryJackHostCheck, AJackHostOfTheLibraryIsLoggedAndItsDevicesAreLeftOut) {
  const int alsa = fake.AddHostApi("ALSA", paALSA);
  const int jack = fake.AddHostApi("JACK Audio Connection Kit", paJACK);
  fake.AddDevice({"hw:0", alsa, 0, 2});
  const int system = fake.AddDevice({"system", jack, 2, 2});
  const int second = fake.AddDevice({"hw:1", alsa, 2, 2});
  fake.SetDefaultOutput(system);
  fake.SetDefaultInput(second);
  Begin();
  EXPECT_EQ(Outputs(), (std::vector<std::string>{"0 hw:0 (ALSA)", "1 hw:1 (ALSA)"}));
  EXPECT_EQ(Labels(enumerator.ListDevices(kDirectionInput)), (std::vector<std::string>{"1 hw:1 (ALSA)"}));
  EXPECT_EQ(wrapper.GetDefaultOutputDevice(), paNoDevice);
  EXPECT_EQ(wrapper.GetDefaultInputDevice(), 1);
  EXPECT_EQ(enumerator.FindDefaultOutputDevice(), 0);

  const PaStreamParameters out{1, 2, paFloat32, 0.0, nullptr};
  PaStream* stream = nullptr;
  PaStreamCallback* callback = [](const void*, void*, unsigned long, const PaStreamCallbackTimeInfo*,
                                  PaStreamCallbackFlags, void*) { return int{paContinue}; };
  ASSERT_EQ(wrapper.OpenStream(&stream, nullptr, &out, 192000.0, 1024, paNoFlag, callback, nullptr), paNoError);
  ASSERT_EQ(fake.Streams().size(), 1u);
  EXPECT_EQ(fake.Streams()[0].output.device, second);
  EXPECT_EQ(wrapper.CloseStream(stream), paNoError);
  const PaStreamParameters beyond{2, 2, paFloat32, 0.0, nullptr};
  EXPECT_EQ(wrapper.OpenStream(&stream, nullptr, &beyond, 192000.0, 1024, paNoFlag, callback, nullptr), paInvalidDevice);

  // Every start checks again; the log says it once a run.
  EXPECT_EQ(wrapper.Reinitialize(true), paNoError);
  EXPECT_EQ(Outputs(), (std::vector<std::string>{"0 hw:0 (ALSA)", "1 hw:1 (ALSA)"}));
  EXPECT_EQ(LinesHolding("The audio library started a JACK host of its own (host API 1, 1 devices): its start "
                         "function was not replaced in this build. Its devices are left out"),
            1);
}

// Without such a host nothing changes: the same devices under the same
// numbers, and nothing said.
TEST_F(LibraryJackHostCheck, WithoutOneTheListIsTheLibrarysOwn) {
  const int alsa = fake.AddHostApi("ALSA", paALSA);
  fake.AddDevice({"hw:0", alsa, 0, 2});
  fake.AddDevice({"hw:1", alsa, 2, 2});
  fake.SetDefaultOutput(1);
  Begin();
  EXPECT_EQ(Outputs(), (std::vector<std::string>{"0 hw:0 (ALSA)", "1 hw:1 (ALSA)"}));
  EXPECT_EQ(wrapper.GetDefaultOutputDevice(), 1);
  EXPECT_EQ(LinesHolding("JACK host of its own"), 0);
}

}  // namespace
