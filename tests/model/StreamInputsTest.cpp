// The stream inputs of the program's tree on a real receiver over loopback:
// the port list opens and closes listening sockets, and the two stream-key
// buttons put their key into the receiver's key store.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/TravoxInstanceConfig.h"
#include "model/DecoderParamTree.h"
#include "model/Model.h"
#include "model/ModelCommon.h"
#include "model/WalkRules.h"
#include "params/PListManager.h"
#include "params/PString.h"
#include "platform/CommandRunner.h"
#include "reception/StreamProtection.h"
#include "tests/support/ReceptionFakes.h"
#include "tests/support/TrpTestEncoder.h"

namespace {

using testsupport::WaitUntil;

std::vector<uint8_t> Data(uint32_t timestamp, bool reset = false) {
  testsupport::TrpHeaderFields f;
  f.timestamp = timestamp;
  testsupport::TrpStreamHeaderFields sh;
  return testsupport::MakeDataPacket(f, reset ? &sh : nullptr, testsupport::PatternBytes(200, timestamp));
}

bool PortFree(uint16_t port) { return testsupport::UdpPortFree(port); }

// The decoder instance's part in this: sources of the receiver, the ports
// pushed to them, and the receiver's key store.
class ReceiverDecoder final : public RunningDecoder {
 public:
  ReceiverDecoder(testsupport::ReceptionHarness& h, reception::TRPReceiver& rx, DecoderSettings& s)
      : h_(h), rx_(rx), s_(s) {}
  int32_t AddPortSource() override { return rx_.AddDestination(); }
  void RemovePortSource(int32_t id) override { rx_.RemoveDestination(id); }
  void SetStreamKeyText(const char* key) override {
    h_.keys.SetAlternativeKey(key);
    ApplySettings();
  }
  std::string DeriveStreamKey(const std::string& password) override {
    return reception::CreateStreamKeyFromPassword(password, h_.keys, h_.config.report);
  }
  float LossMeasurement() const override { return 0; }
  void ApplySettings() override {
    for (int k = 0; k < kStreamPorts; ++k) {
      PortSourceState& p = ports[k];
      if (p.sourceId < 0 || p.cachedPort == s_.ports[k]) continue;
      rx_.SetPort(p.sourceId, std::to_string(s_.ports[k]));
      p.cachedPort = s_.ports[k];
    }
    h_.keys.SetProtectionActive(s_.protectStream && h_.keys.AnyKeyText());
  }

 private:
  testsupport::ReceptionHarness& h_;
  reception::TRPReceiver& rx_;
  DecoderSettings& s_;
};

struct Inputs : testing::Test {
  Inputs() {
    auto c = std::make_unique<ModelCommon>(model, runner);
    c->decoder = std::make_unique<ReceiverDecoder>(harness, receiver, *c->decoderSettings);
    auto t = std::make_unique<DecoderParamTree>(model, *c, std::vector<SoundDevice>{});
    common = c.get();
    tree = t.get();
    model.Start(std::move(c), std::move(t));  // the buttons reach them through the Model
  }
  ~Inputs() override {
    receiver.Stop();
    model.Stop();
  }
  template <typename T>
  T& P(int32_t id) {
    auto* p = dynamic_cast<T*>(tree->GetParam(id));
    EXPECT_NE(p, nullptr) << id;
    return *p;
  }

  testsupport::ReceptionHarness harness;
  testsupport::RecordingTrpReceiver receiver{&harness.config};
  testsupport::UdpTestSender sender;
  platform::RecordingCommandRunner runner;
  Model model;
  ModelCommon* common = nullptr;
  DecoderParamTree* tree = nullptr;
};

TEST_F(Inputs, APortAddedListensAndAPortRemovedIsClosed) {
  const uint16_t first = testsupport::FreeUdpPort();
  uint16_t second = testsupport::FreeUdpPort();
  while (second == first) second = testsupport::FreeUdpPort();
  SetNodeNumber(*tree->GetParam(4647), first);
  tree->ApplyToDecoder();
  receiver.Start();
  EXPECT_FALSE(PortFree(first));
  EXPECT_TRUE(PortFree(second));

  // A second port in use: its entry gets a source, and the port set in its
  // node is opened by the next apply.
  P<PListManager>(8431).SetValue(2);
  SetNodeNumber(*tree->GetParam(8432), second);
  tree->ApplyToDecoder();
  EXPECT_FALSE(PortFree(second));
  ASSERT_TRUE(sender.SendTo(Data(10, true), second));
  ASSERT_TRUE(sender.SendTo(Data(2050, false), second));  // a stream: the packet after it
  ASSERT_TRUE(receiver.WaitForPackets(1));
  EXPECT_EQ(receiver.Packets()[0].port, second);

  // Back to one port: the second socket is closed, the first stays.
  P<PListManager>(8431).SetValue(1);
  EXPECT_TRUE(WaitUntil([&] { return PortFree(second); }));
  EXPECT_FALSE(PortFree(first));
  EXPECT_EQ(common->decoder->ports[1].sourceId, -1);
  EXPECT_FALSE(tree->GetParam(8432)->shown());
}

TEST_F(Inputs, PasswordToHashPutsTheDerivedKeyInForce) {
  // An empty password makes no key.
  model.PasswordToHash(3);
  EXPECT_STREQ(common->decoderSettings->streamKey, "");
  EXPECT_FALSE(harness.keys.HasAlternativeKey());

  P<PString>(11284).ApplyTextInput("password", true);
  model.PasswordToHash(3);
  // The key of the reference argon2 tool for this password.
  const char kKey[] = "b39931b6f07e5643e0e7f043038a0a18";
  EXPECT_EQ(harness.keys.AlternativeKey(), kKey);
  EXPECT_STREQ(common->decoderSettings->streamKey, kKey);
  EXPECT_STREQ(P<PString>(5350).GetValue(5), kKey);
  EXPECT_STREQ(P<PString>(11284).GetValue(5), "");
  EXPECT_STREQ(common->decoderSettings->streamPassword, "");
  // Shown to no client; stored for the next start.
  EXPECT_STREQ(P<PString>(5350).GetClientText(3), "");
  std::string text;
  tree->SerializeSettings(text);
  EXPECT_NE(text.find(std::string("Stream hash key=") + kKey), std::string::npos);

  // Protected packets with that key now pass.
  SetNodeNumber(*tree->GetParam(5349), 1);
  const uint16_t port = testsupport::FreeUdpPort();
  SetNodeNumber(*tree->GetParam(4647), port);
  tree->ApplyToDecoder();
  receiver.Start();
  uint8_t key[16];
  ASSERT_TRUE(testsupport::ParseTestKey(kKey, key));
  ASSERT_TRUE(sender.SendTo(testsupport::ProtectPacket(Data(100, true), key), port));
  ASSERT_TRUE(sender.SendTo(testsupport::ProtectPacket(Data(2140, false), key), port));
  ASSERT_TRUE(receiver.WaitForPackets(1));
  EXPECT_EQ(receiver.Packets()[0].timestamp, 100u);
}

TEST_F(Inputs, ActivateHashTakesOnlyAKeyAndTellsTheMessageListWhy) {
  common->config = std::make_shared<TravoxInstanceConfig>(192000, 2040);
  auto told = [&] {
    int n = 0;
    for (int i = 0; i < MessageRing::kSlots; ++i) {
      const StatusMessage m = common->config->messages.Slot(i);
      n += m.kind == kMessageSevere &&
           std::string(m.text).find("Failed to decode stream protection key") != std::string::npos;
    }
    return n;
  };
  PString& typed = P<PString>(11286);
  for (const char* bad : {"", "not a key", "00112233445566778899aabbccddeefg", "00112233445566778899aabbccddeef",
                          "0123456789abcdef0123456789abcdefXX", "0123456789abcdef0123456789abcdef0"}) {
    const int before = told();
    typed.SetValue(bad);
    EXPECT_FALSE(model.ActivateHash(3)) << bad;
    EXPECT_EQ(told(), before + (bad[0] == '\0' ? 0 : 1)) << bad;  // an empty field says nothing
    EXPECT_STREQ(typed.GetValue(5), bad);
    EXPECT_STREQ(common->decoderSettings->streamKey, "");
  }
  EXPECT_FALSE(harness.keys.AnyKeyText());

  const char kKey[] = "8f1e2d3c4b5a69788796a5b4c3d2e1f0";
  typed.SetValue(kKey);
  EXPECT_TRUE(model.ActivateHash(3));
  EXPECT_STREQ(common->decoderSettings->streamKey, kKey);
  EXPECT_STREQ(P<PString>(5350).GetValue(5), kKey);
  EXPECT_STREQ(typed.GetValue(5), "");
  EXPECT_EQ(harness.keys.AlternativeKey(), kKey);  // the receiver has it at once
  // The next copy does not hand the same key on again.
  tree->ApplyToParSet();
  EXPECT_EQ(harness.keys.AlternativeKey(), kKey);
}

}  // namespace
