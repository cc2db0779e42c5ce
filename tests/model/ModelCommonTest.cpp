// The parameter model's bring-up: the output format the product name
// chooses, the services it makes in order, and the one start of the audio
// library's owner thread per process.
#include <gtest/gtest.h>

#include <memory>

#include "core/LogCapture.h"
#include "core/TravoxInstanceConfig.h"
#include "core/TravoxStatus.h"
#include "model/Model.h"
#include "model/ModelCommon.h"
#include "output/PortaudioWrapper.h"
#include "platform/CommandRunner.h"
#include "tests/support/FakePortaudio.h"

namespace {

TEST(OutputFormat, TheProductNameChoosesTheRate) {
  struct Case {
    const char* name;
    int32_t rate;
    int32_t block;
  };
  const Case cases[] = {
      {"Travox_Decoder", 192000, 2040}, {"Decoder_176400", 176400, 1911}, {"mpx176.4", 176400, 1911},
      {"Decoder_176.40", 176400, 1911}, {"Decoder_1764", 192000, 2040},   {"Decoder_176,4", 192000, 2040},
      {"decoder_176.4X", 176400, 1911}, {"", 192000, 2040},              {nullptr, 192000, 2040},
  };
  for (const Case& c : cases) {
    const OutputFormat f = ChooseOutputFormat(c.name);
    EXPECT_EQ(f.sampleRate, c.rate) << (c.name ? c.name : "(null)");
    EXPECT_EQ(f.blockLength, c.block) << (c.name ? c.name : "(null)");
  }
}

// A running decoder that records what the bring-up gave it.
class RecordingDecoder final : public RunningDecoder {
 public:
  int32_t AddPortSource() override { return 0; }
  void RemovePortSource(int32_t) override {}
  void SetStreamKeyText(const char*) override {}
  float LossMeasurement() const override { return 0; }
  void ApplySettings() override {}
  void UseParSet(ParSet* set) override { parSet = set; }

  DecoderSettings* settings = nullptr;
  TravoxInstanceConfig* config = nullptr;
  ParSet* parSet = nullptr;
};

struct BringUp : testing::Test {
  DecoderStartUp StartUp(std::shared_ptr<Penwick::LogCapture> capture, RecordingDecoder** made) {
    DecoderStartUp s;
    s.soundOwner = &wrapper;
    s.makeRdsState = false;
    s.configure = [capture](TravoxInstanceConfig& c) {
      c.logger.AddSink(capture);
      c.logger.Enable();
    };
    s.makeDecoder = [made](DecoderSettings& settings, const SettingsPaths&, std::shared_ptr<TravoxInstanceConfig> c) {
      auto d = std::make_unique<RecordingDecoder>();
      d->settings = &settings;
      d->config = c.get();
      *made = d.get();
      return d;
    };
    return s;
  }

  testsupport::FakePortaudio fake;
  PortaudioWrapper wrapper{fake, 2.0};
  Model model;
  platform::RecordingCommandRunner runner;
};

TEST_F(BringUp, MakesTheServicesAndStartsTheSoundOwnerOnce) {
  auto firstLog = std::make_shared<Penwick::LogCapture>();
  RecordingDecoder* first = nullptr;
  {
    ModelCommon common(model, runner, StartUp(firstLog, &first));
    ASSERT_TRUE(common.config);
    const OutputFormat f = ChooseOutputFormat(common.paths.productName);
    EXPECT_EQ(common.config->sampleRate, f.sampleRate);
    EXPECT_EQ(common.config->blockLength, f.blockLength);
    EXPECT_EQ(common.config->GetStatus(), common.status);
    EXPECT_TRUE(wrapper.IsRunning());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->settings, common.decoderSettings.get());
    EXPECT_EQ(first->config, common.config.get());
    ASSERT_NE(common.parSet, nullptr);
    EXPECT_EQ(first->parSet, common.parSet.get());
    ASSERT_NE(common.rdsCarriers, nullptr);
    EXPECT_EQ(common.rdsCarriers->builtRate, 192000.0f);
    EXPECT_EQ(common.rdsCarriers->period, 192);
    EXPECT_EQ(common.parSet->carrierTables(), common.rdsCarriers.get());

    // A second model in the same process: one critical line, no second
    // owner thread (the library is initialised once, by one thread).
    auto secondLog = std::make_shared<Penwick::LogCapture>();
    RecordingDecoder* second = nullptr;
    ModelCommon again(model, runner, StartUp(secondLog, &second));
    EXPECT_GE(wrapper.GetDeviceCount(), 0);
    again.config->logger.Stop();
    int critical = 0;
    for (const auto& line : secondLog->Lines())
      critical += line.find("critical: Starting portaudiowrapper, but already started!") != std::string::npos;
    EXPECT_EQ(critical, 1);
    EXPECT_EQ(fake.InitializeCalls(), 1);
    EXPECT_EQ(fake.CallingThreads().size(), 1u);
  }
  EXPECT_FALSE(firstLog->Contains("already started"));
}

TEST_F(BringUp, TheLiveRdsStateIsMadeAndHandedToTheDecoder) {
  RecordingDecoder* made = nullptr;
  DecoderStartUp s = StartUp(std::make_shared<Penwick::LogCapture>(), &made);
  s.makeRdsState = true;
  ModelCommon common(model, runner, s);
  ASSERT_NE(common.parSet->rds(), nullptr);
  EXPECT_EQ(made->parSet->rds(), common.parSet->rds());
}

TEST(ModelDefaults, WebInterfaceAdmitsOnlyTheLocalMachineAtFirst) {
  Model model;
  platform::RecordingCommandRunner runner;
  ModelCommon common(model, runner);
  EXPECT_TRUE(common.webEnabled);
  EXPECT_EQ(common.webPort, 8080);
  EXPECT_EQ(common.webWhiteList, "");
  EXPECT_EQ(common.pinDay, 1);
}

}  // namespace
