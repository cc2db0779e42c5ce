// The web server on the program's parameter tree, for tests that drive it
// from outside (a real browser): the decoder's Model and tree over a fake
// running decoder, with the settings file of the user folder (USERPROFILE)
// when there is one, the client requests and the classic interface, on a
// port the system chooses on every IPv4 interface (the empty white list
// admits 127.0.0.1 only).
//
//     classic_test_host <working folder>
//
// Prints "port <n>" once it listens and serves until its standard input
// closes; then it stops the server and the model and exits 0.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "model/DecoderParamTree.h"
#include "model/Model.h"
#include "model/ModelCommon.h"
#include "platform/CommandRunner.h"
#include "tests/model/FixtureTree.h"
#include "tests/support/WebTestSupport.h"
#include "web/ClassicPages.h"
#include "web/ClientRequests.h"
#include "web/HttpServer.h"
#include "web/ModelWebModel.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <working folder>\n", argv[0]);
    return 2;
  }
  platform::RecordingCommandRunner runner;  // never reboots anything
  Model model;
  auto common = std::make_unique<ModelCommon>(model, runner);
  common->decoder = std::make_unique<fixture::FakeDecoder>();
  auto tree = std::make_unique<DecoderParamTree>(model, *common, std::vector<SoundDevice>{});
  ModelCommon* settings = common.get();
  ParamTree* params = tree.get();
  model.Start(std::move(common), std::move(tree));
  // As the program starts: the settings file, then the values applied.
  params->LoadSettings(settings->settingsFile());
  params->ApplyToDecoder();
  params->ApplyToParSetForWebAll();

  web::ModelWebModel webModel(model);
  web::WebInstance instance;
  web::WebPlugins plugins;
  web::InstallClientRequests(plugins);
  web::InstallClassicInterface(plugins);
  web::HttpServerOptions options;
  options.workingFolder = argv[1];
  std::unique_ptr<web::HttpServer> server;
  const uint16_t port = webtest::StartOnFreePort(server, webModel, instance, std::move(plugins), options);
  if (port == 0) {
    std::fprintf(stderr, "the web server did not listen\n");
    return 1;
  }
  std::printf("port %u\n", static_cast<unsigned>(port));
  std::fflush(stdout);

  char buffer[256];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  server.reset();
  model.Stop();
  return 0;
}
