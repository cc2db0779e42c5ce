// The decoder program: the application with the web server wired in, and an
// orderly end on Ctrl-C, Ctrl-Break, console close or system shutdown.
#include <cstdio>
#include <memory>
#include <string>

#include "app/Application.h"
#include "core/CrashReport.h"
#include "output/JackHost.h"
#include "platform/Aligned.h"
#include "platform/ConsoleControl.h"
#include "platform/FaultRestart.h"
#include "platform/System.h"
#include "web/ClassicPages.h"
#include "web/ClientRequests.h"
#include "web/HttpServer.h"
#include "web/ModelWebModel.h"
#include "web/ObjectsScript.h"
#include "platform/CrashGuard.h"

namespace {

class WebServer final : public WebServerHandle {
 public:
  WebServer(web::WebModel& model, uint16_t port, web::WebInstance& instance)
      : server_(model, port, instance, Plugins()) {}

 private:
  static web::WebPlugins Plugins() {
    web::WebPlugins plugins;
    web::InstallClientRequests(plugins);
    web::InstallClassicInterface(plugins);
    web::InstallModernInterface(plugins);
    return plugins;
  }
  web::HttpServer server_;
};

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a descriptor: a closed standard descriptor would
  // be taken by the first pipe or socket, and what is written to it would
  // reach that pipe.
  platform::OpenMissingStandardDescriptors();
  platform::ArmTestFaultFromEnvironment();
  JackHost::NameClientFromEnvironment();
  const platform::RestartNote restartNote = platform::TakeRestartNote();
  platform::ClearUserMessage();
  // The console log goes to standard output; a closed reader must not stop
  // the programme on air.
  platform::IgnoreBrokenPipes();
  InstallCrashReporter();
  platform::ActivityScope mainActivity("Main thread");

  // The web side: one record and one view of the Model for every server the
  // program builds in turn (the dialog's OK builds a new one).
  web::WebInstance webInstance;
  std::unique_ptr<web::ModelWebModel> webModel;
  ApplicationOptions options;
  options.makeWebServer = [&](Model& model, uint16_t port) -> std::unique_ptr<WebServerHandle> {
    if (!webModel) webModel = std::make_unique<web::ModelWebModel>(model);
    return std::make_unique<WebServer>(*webModel, port, webInstance);
  };
  options.restartNote = restartNote;
  Application app(std::move(options));

  // After a processor fault the program starts itself again, once it has
  // run long enough for the fault not to be one of its start-up.
  platform::RestartPlan plan;
  plan.arguments.assign(argv, argv + argc);
  plan.lastWords = [&app] { return app.SaveBeforeRestart(); };
  // Its two bounded waits and the save itself.
  plan.lastWordsMs = 3 * Application::kLastSaveLockMs;
  if (!platform::EnableRestartAfterFault(std::move(plan))) {
    std::fprintf(stderr, "Starting again after a processor fault could not be set up: a fault ends the program.\n");
  }

  platform::ConsoleControlWatcher console;
  if (!console.Start([&app](platform::ConsoleEvent) { app.OnConsoleEvent(); })) {
    std::perror("Console control handling could not be installed");
  }
  // Every library is loaded by now; the real-time threads start in Run.
  platform::MapProgramCode();
  const int code = app.Run();
  console.Stop();
  return code;
}
