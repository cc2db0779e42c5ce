#pragma once
// The program's life: start-up, the main thread's message loop, the
// application thread, the tray icon with its menu and the "Web interface"
// dialog, and the orderly stop.
//
//     Application app(options);
//     console.Start([&](platform::ConsoleEvent) { app.OnConsoleEvent(); });
//     return app.Run();
//
// Start-up on the main thread: banner, the Model, the parameter model (the
// instance configuration, the audio library's owner, the settings block and
// the decoder instance with its controller), the parameter tree, the
// auto-save thread, then the application thread, whose ready signal the main
// thread waits for. The application thread finds the default sound card,
// connects the stored messages to the error list, loads the settings file,
// applies every parameter to the running decoder and builds the web server
// with the loaded port and white list, then reports ready, shows the tray
// icon, starts the tray thread and waits for the stop. Its shutdown ends the
// tray thread, destroys the web server, saves changed settings and logs
// "Travox stopping."; the main thread then stops the Model.
//
// A stop (console signal, the menu's "Exit") sets the stop flag, signals the
// stop event and wakes the message loop. A stop that comes during start-up
// is kept: start-up runs to its end and the program stops at once after.
//
// Menu commands and the dialog run on the main thread (the command queue).
// The web server is built and destroyed under one lock, by the application
// thread and the dialog's OK only, and never after the shutdown destroyed it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/CommandQueue.h"
#include "platform/DesktopShell.h"
#include "platform/Event.h"
#include "platform/FaultRestart.h"
#include "platform/Mutex.h"

class DecoderInstance;
class Model;
class ModelCommon;
class ParamTree;
class PortaudioWrapper;
class TravoxInstanceConfig;

namespace Penwick {
class Logger;
}
namespace platform {
class CommandRunner;
}

// The web server as the application holds it: destroying the handle stops
// the server. The executable builds the real one (the web folder comes after
// this one in the link order).
class WebServerHandle {
 public:
  virtual ~WebServerHandle() = default;
};
// Builds a server for the Model on a port (1..65535); null: none.
using WebServerFactory = std::function<std::unique_ptr<WebServerHandle>(Model& model, uint16_t port)>;

struct ApplicationOptions {
  WebServerFactory makeWebServer;
  // The audio library's owner; null: the process-wide one.
  PortaudioWrapper* soundOwner = nullptr;
  // Tests give the logger sinks of their own here (and set setUpLogSinks
  // false); the program leaves both alone.
  std::function<void(TravoxInstanceConfig&)> configure;
  bool setUpLogSinks = true;
  platform::CommandRunner* runner = nullptr;  // null: the system's
  bool printBanner = true;
  // What the run before this one left when it started this one after a
  // fault (platform::TakeRestartNote). The message list says so as the run
  // starts, but only for a report this program wrote into its own log
  // folder; what else the environment holds there is left out with a line
  // in the log.
  platform::RestartNote restartNote;
};

class Application final : public platform::ShellHandler {
 public:
  static constexpr int kStopWaitSliceMs = 1000;
  static constexpr int kErrorListId = 11086;
  static constexpr int kWebPortId = 525;
  static constexpr int kWhiteListId = 4121;

  explicit Application(ApplicationOptions options = {});
  ~Application() override;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Start-up, message loop until a stop, teardown; the exit code.
  int Run();
  // The three parts of Run, for tests. StartUp returns once the application
  // thread reported ready; false when the parameter model could not be made.
  bool StartUp();
  void RunMessageLoop();
  void TearDown();

  // The console handler's work (any thread): log, stop flag, stop event,
  // wake the message loop. Before the parameter model exists the line is
  // logged as soon as it does; after the teardown began, nothing is logged.
  void OnConsoleEvent();

  // The last words before the program starts itself again after a fault
  // (platform/FaultRestart.h), on a thread of their own while the faulting
  // one waits: settings changed since the last save are saved, when the
  // parameter tree can be had within kLastSaveLockMs. The text for the next
  // run (static), null when nothing was to be saved.
  static constexpr int kLastSaveLockMs = 2000;
  const char* SaveBeforeRestart();
  // The texts SaveBeforeRestart returns.
  // The message list's line in a run that the run before started because
  // a call to the sound server never returned.
  static constexpr char kRestartedForASoundServerCall[] =
      "Travox started again in place: a call to the JACK server did not return, and JACK's client library cannot be "
      "used again in the run it hangs in.";
  static constexpr char kSavedBeforeRestart[] = "Settings changed shortly before the fault were saved.";
  static constexpr char kLostBeforeRestart[] =
      "Settings changed shortly before the fault could not be saved: they are lost.";

  // ShellHandler (main thread).
  void OnShellCommand(platform::ShellCommand command) override;
  void OnWebDialogOk(const platform::WebDialogFields& fields) override;

  platform::CommandQueue& queue() { return queue_; }
  platform::HeadlessDesktopShell& shell() { return shell_; }
  Model* model() const { return model_.get(); }
  bool stopRequested() const { return stopRequested_.load(std::memory_order_acquire); }
  // The web server builds so far and whether one is up (tests).
  int webServerBuilds() const { return webBuilds_.load(std::memory_order_acquire); }
  bool hasWebServer();

 private:
  void ApplicationThread();
  void TrayThread();
  void RequestStop();
  // Under webMutex_: a server for the parameter model's port, unless the
  // shutdown has destroyed the last one.
  void BuildWebServerLocked();
  // The message list's line for a run that the one before started after a
  // fault (see ApplicationOptions::restartNote).
  void SayWhyTheRunStarted(TravoxInstanceConfig& config);
  // The sound-card choices from the audio library's rebuilt device list
  // (application thread).
  void RefreshSoundcardChoices(PortaudioWrapper& soundOwner);
  // Through the instance's logger while the parameter model is up.
  void Log(int level, const std::string& text);
  DecoderInstance* decoder() const;

  ApplicationOptions options_;
  platform::CommandQueue queue_;
  platform::HeadlessDesktopShell shell_;
  std::atomic<bool> stopRequested_{false};
  platform::Event stopEvent_;
  platform::Event readyEvent_;

  std::unique_ptr<Model> model_;
  ModelCommon* common_ = nullptr;
  ParamTree* tree_ = nullptr;
  std::thread applicationThread_;

  // The console handler's way to the logger: set once the parameter model
  // exists, cleared before the teardown destroys it.
  platform::TimedMutex consoleMutex_;
  Penwick::Logger* consoleLogger_ = nullptr;
  bool consoleStopPending_ = false;

  std::mutex webMutex_;
  std::unique_ptr<WebServerHandle> webServer_;
  bool webShutDown_ = false;
  std::atomic<int> webBuilds_{0};

  std::thread trayThread_;
  std::atomic<bool> trayStop_{false};
};
