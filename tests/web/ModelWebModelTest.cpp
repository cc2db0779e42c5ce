// The web server on the program's Model and parameter tree: a value set by a
// client reaches the running decoder and the settings, a new session's
// client starts logged out with its option lists marked, the white list is
// the setting's, the feedback parameters and the display pacing come from
// the instance configuration.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "core/TravoxInstanceConfig.h"
#include "dsp/InterfaceSampleHook.h"
#include "dsp/OldSamples.h"
#include "model/DecoderParamTree.h"
#include "model/Model.h"
#include "model/ModelCommon.h"
#include "params/PEnum.h"
#include "params/PString.h"
#include "platform/CommandRunner.h"
#include "tests/model/FixtureTree.h"
#include "tests/support/WebTestSupport.h"
#include "web/ClientRequests.h"
#include "web/HttpServer.h"
#include "web/ModelWebModel.h"

namespace {

constexpr char kJsonHead[] = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n";
constexpr int32_t kNotifyOnDrop = 6676;  // "Create file on stream drop", a check box
constexpr int32_t kWhiteListId = 4121;
constexpr int32_t kRdsOverrideMode = 8471;  // an enumeration

struct Program : ::testing::Test {
  Program() {
    auto c = std::make_unique<ModelCommon>(model, runner);
    auto d = std::make_unique<fixture::FakeDecoder>();
    decoder = d.get();
    c->decoder = std::move(d);
    auto t = std::make_unique<DecoderParamTree>(model, *c, std::vector<SoundDevice>{});
    common = c.get();
    tree = t.get();
    model.Start(std::move(c), std::move(t));
  }
  ~Program() override {
    server.reset();
    model.Stop();
  }
  void StartServer() {
    web::WebPlugins plugins;
    web::InstallClientRequests(plugins);
    plugins.objectsJs = [](web::WebRequest& r, int session) {
      int32_t client = -1;
      int32_t id = session;
      if (r.server.ResolveScriptSession(r, id, client)) r.connection.SendText(std::to_string(client));
    };
    web::HttpServerOptions options;
    options.anyPort = true;
    server = std::make_unique<web::HttpServer>(webModel, 8080, instance, std::move(plugins), options);
    port = webtest::WaitListening(*server);
    ASSERT_NE(port, 0);
  }
  std::string Json(const std::string& text) {
    const std::string reply = webtest::Exchange(port, "GET /json-1/" + text + " HTTP/1.0\r\n\r\n");
    return reply.rfind(kJsonHead, 0) == 0 ? reply.substr(sizeof kJsonHead - 1) : reply;
  }

  platform::RecordingCommandRunner runner;
  Model model;
  ModelCommon* common = nullptr;
  ParamTree* tree = nullptr;
  fixture::FakeDecoder* decoder = nullptr;
  web::ModelWebModel webModel{model};
  web::WebInstance instance;
  std::unique_ptr<web::HttpServer> server;
  uint16_t port = 0;
};

TEST_F(Program, ClientChangesReachTheDecoderAndTheSettings) {
  StartServer();
  const int applies = decoder->applies;
  const std::string id = std::to_string(kNotifyOnDrop);
  EXPECT_NE(Json("{\"" + id + "\":{\"new_value\":\"1\"}}").find("\"value\": \"1\""), std::string::npos);
  server.reset();  // the request has ended
  EXPECT_GT(decoder->applies, applies);
  EXPECT_TRUE(common->decoderSettings->notifyNoStream);
  EXPECT_TRUE(model.dirty.load());
  EXPECT_FALSE(model.changed.load());
}

TEST_F(Program, StreamSecretsNeverLeave) {
  // The stream key in force and the stream password being typed.
  for (const int32_t id : {5350, 11284}) {
    auto* text = dynamic_cast<PString*>(tree->GetParam(id));
    ASSERT_NE(text, nullptr) << id;
    text->SetValue("0123456789abcdef0123456789abcdef");
  }
  StartServer();
  const std::string reply = Json("{\"5350\":{},\"11284\":{}}");
  EXPECT_NE(reply.find("\"5350\": {"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("0123456789abcdef"), std::string::npos) << reply;
}

TEST_F(Program, WhiteListIsTheSetting) {
  StartServer();
  Json("{\"" + std::to_string(kWhiteListId) + "\":{\"new_value\":\"127.0.0.1+10.0.0.0/8\"}}");
  EXPECT_EQ(webModel.WhiteListText(), "127.0.0.1 10.0.0.0/8");
}

TEST_F(Program, NewSessionStartsLoggedOutWithItsOptionLists) {
  auto* mode = dynamic_cast<PEnum*>(tree->GetParam(kRdsOverrideMode));
  ASSERT_NE(mode, nullptr);
  mode->optionsChanged().ClearAll();
  common->loginName[3].SetOld("admin");
  StartServer();
  EXPECT_EQ(webtest::Exchange(port, "GET /objects.js HTTP/1.0\r\n\r\n"), "3");
  server.reset();
  EXPECT_TRUE(mode->optionsChanged().Get(3));
  EXPECT_STREQ(common->loginName[3].oldValue, "");
  EXPECT_FALSE(common->loggedIn[3]);
}

TEST_F(Program, FeedbackAndPacingComeFromTheInstance) {
  common->config = std::make_shared<TravoxInstanceConfig>(192000, 2040);
  common->config->packetTiming.streamState = 2;
  common->config->packetTiming.outputState = 1;
  auto history = OldSamples::Create(common->config->sampleRate, true);
  auto hook = std::make_shared<InterfaceSampleHook>(history);
  common->config->sampleHooks[web::ModelWebModel::kDisplayHookSlot] = hook;
  // Display blocks arrive every 20 ms; a request waits for the next one.
  std::atomic<bool> feeding{true};
  std::thread feed([&] {
    const std::vector<float> block(2040, 0.0f);
    while (feeding) {
      hook->Process(block.data(), static_cast<uint32_t>(block.size()));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  StartServer();
  const std::string reply = Json("{\"11714\":{},\"11715\":{}}");
  feeding = false;
  feed.join();
  EXPECT_NE(reply.find("\"11714\": { \"enabled\": \"1\", \"active\": \"1\", \"value\": \"2\""), std::string::npos)
      << reply;
  EXPECT_NE(reply.find("\"11715\": { \"enabled\": \"1\", \"active\": \"1\", \"value\": \"1\""), std::string::npos)
      << reply;
  server.reset();
  common->config.reset();
}

}  // namespace
