// The application in process: start-up with the settings file of a private
// user folder, a scripted audio library without sound cards and a recording
// web server; the tray, the menu and the "Web interface" dialog through the
// headless desktop shell; the stop by a console event or "Exit".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/Application.h"
#include "app/DecoderInstance.h"
#include "core/CrashReport.h"
#include "core/LogCapture.h"
#include "core/Sanitizers.h"
#include "core/SettingsPaths.h"
#include "core/TravoxInstanceConfig.h"
#include "model/Model.h"
#include "model/ModelCommon.h"
#include "model/ParamTree.h"
#include "output/PortaudioWrapper.h"
#include "params/PEnum.h"
#include "params/PVarkelKoekError.h"
#include "platform/CommandRunner.h"
#include "platform/Fft.h"
#include "tests/support/FakePortaudio.h"
#include "tests/support/ThreadSleeps.h"
#include "tests/support/ReceptionFakes.h"
#include "tests/support/SoundServers.h"
#include "tests/support/ThreadCensus.h"

// The sanitizer gives every thread an alternate signal stack of its own;
// without it, the thread census below sees the program's own.
#if defined(TRAVOX_ASAN)
extern "C" const char* __asan_default_options() { return "use_sigaltstack=0"; }
#endif

namespace {

using platform::ShellCommand;
using platform::TrayState;
using testsupport::WaitUntil;

// Web servers as the application builds and destroys them.
struct WebServers {
  struct Server final : WebServerHandle {
    Server(WebServers& owner, uint16_t port) : owner_(owner) {
      std::lock_guard lock(owner_.mutex);
      owner_.ports.push_back(port);
      ++owner_.live;
    }
    ~Server() override {
      std::lock_guard lock(owner_.mutex);
      --owner_.live;
    }
    WebServers& owner_;
  };
  WebServerFactory Factory() {
    return [this](Model&, uint16_t port) { return std::make_unique<Server>(*this, port); };
  }
  std::vector<uint16_t> Ports() {
    std::lock_guard lock(mutex);
    return ports;
  }
  int Live() {
    std::lock_guard lock(mutex);
    return live;
  }
  std::mutex mutex;
  std::vector<uint16_t> ports;
  int live = 0;
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct App : testing::Test {
  App() {
    platform::InitFftTable();
    char pattern[] = "/tmp/travox-app-XXXXXX";
    profile = ::mkdtemp(pattern);
    ::setenv("USERPROFILE", profile.c_str(), 1);
    fake.AddHostApi("ALSA", paALSA);  // and no sound card
    webPort = testsupport::FreeUdpPort();
    udpPort = testsupport::FreeUdpPort();
    WriteSettings("[Web interface]\nPort=" + std::to_string(webPort) +
                  "\nWhitelist=192.0.2.0/24\n[Varkel Travox Decoder]\nVarkel Travox Port=" + std::to_string(udpPort) +
                  "\n");
  }
  ~App() override {
    app.reset();
    SetCrashReportFolder("");
    std::filesystem::remove_all(profile);
  }

  // The settings file of this program's name in the test's user folder.
  static std::string SettingsFile() {
    SettingsPaths paths;
    paths.Resolve();
    return paths.userSettingsFile;
  }
  void WriteSettings(const std::string& text) {
    std::ofstream(SettingsFile()) << text;
    settingsText = text;
  }
  std::string Settings() { return ReadFile(SettingsFile()); }

  Application& Make() {
    ApplicationOptions options;
    options.makeWebServer = servers.Factory();
    options.soundOwner = soundOwner;
    options.setUpLogSinks = false;
    options.printBanner = false;
    options.runner = &runner;
    options.restartNote = restartNote;
    auto capture = log;
    options.configure = [capture](TravoxInstanceConfig& c) {
      c.logger.AddSink(capture);
      c.logger.Enable();
    };
    app = std::make_unique<Application>(std::move(options));
    return *app;
  }
  // Waits for what another thread of the program brings about. The bound
  // only ends a test that would otherwise hang: on a loaded machine the
  // start-up alone may take many seconds.
  static bool Eventually(const std::function<bool()>& condition) { return WaitUntil(condition, kPatienceMs); }
  static constexpr int kPatienceMs = 120000;
  // The log is written on the logger's thread: a line may come a little
  // after what made it.
  // Whether an entry of the message list holds the text.
  bool Listed(const std::string& text) {
    auto* errors = dynamic_cast<PVarkelKoekError*>(tree().GetParam(PVarkelKoekError::kId));
    if (errors == nullptr) return false;
    for (int32_t i = 0; i < PVarkelKoekError::kEntries; ++i) {
      if (std::string(errors->Entry(i).text).find(text) != std::string::npos) return true;
    }
    return false;
  }
  // A report as the program writes one after a fault, in a report folder
  // of the test's user folder; its path.
  std::string WriteCrashReport() {
    const std::filesystem::path folder = profile / "reports";
    std::filesystem::create_directories(folder);
    SetCrashReportFolder(folder.string());
    const std::filesystem::path file = folder / "travox_crash_2026-01-02_03-04-05_UTC.txt";
    std::ofstream(file) << "HTTP Worker\n(Exception 0xc0000005 at address 0x10 of travox_decoder)\n";
    return file.string();
  }
  bool Arrives(const std::string& text) {
    return Eventually([&] { return Logged(text) > 0; });
  }
  int Logged(const std::string& text) {
    int n = 0;
    for (const auto& line : log->Lines()) n += line.find(text) != std::string::npos;
    return n;
  }
  ModelCommon& common() { return *app->model()->common(); }
  ParamTree& tree() { return *app->model()->tree(); }

  std::filesystem::path profile;
  uint16_t webPort = 0;
  uint16_t udpPort = 0;
  std::string settingsText;
  platform::RestartNote restartNote;
  testsupport::FakePortaudio fake;
  PortaudioWrapper wrapper{fake, 2.0};
  PortaudioWrapper* soundOwner = &wrapper;  // the audio library the program plays through
  platform::RecordingCommandRunner runner;
  WebServers servers;
  std::shared_ptr<Penwick::LogCapture> log = std::make_shared<Penwick::LogCapture>();
  std::unique_ptr<Application> app;
};

TEST_F(App, StartsWithTheLoadedSettingsAndStopsInOrder) {
  Application& a = Make();
  ASSERT_TRUE(a.StartUp());
  // The web server is built once, with the port from the file.
  EXPECT_EQ(servers.Ports(), std::vector<uint16_t>{webPort});
  EXPECT_EQ(common().webWhiteList, "192.0.2.0/24");
  EXPECT_FALSE(testsupport::UdpPortFree(udpPort));
  // No sound card: said in the log and in the error list, with the date.
  // The packet watchdog runs from the decoder's construction on, so on a slow
  // start its "Receiving no Travox packets" line may be the first entry: the
  // sound card's entry is looked for wherever it is.
  EXPECT_TRUE(Arrives("error: Cannot retrieve default soundcard"));
  auto* errors = dynamic_cast<PVarkelKoekError*>(tree().GetParam(PVarkelKoekError::kId));
  ASSERT_NE(errors, nullptr);
  int32_t entry = -1;
  ASSERT_TRUE(Eventually([&] {
    for (entry = 0; entry < PVarkelKoekError::kEntries; ++entry) {
      if (std::string(errors->Entry(entry).text).find("Cannot retrieve default soundcard") != std::string::npos)
        return true;
    }
    return false;
  }));
  EXPECT_THAT(std::string(errors->Entry(entry).text),
              testing::MatchesRegex("20[0-9][0-9]/[0-9][0-9]/[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] "
                                    "Cannot retrieve default soundcard"));
  EXPECT_EQ(errors->Entry(entry).count, 1);

  // The tray follows the decoder and the stream, and sleeps in between (it
  // looked ten times a second).
  ASSERT_TRUE(Eventually([&] { return a.shell().ShownTrayState() == TrayState::NoStream; }));
  EXPECT_TRUE(a.shell().TrayIconShown());
  common().config->packetTiming.SetStreamState(1);
  common().config->packetTiming.SetOutputState(1);
  EXPECT_TRUE(Eventually([&] { return a.shell().ShownTrayState() == TrayState::Receiving; }));
  EXPECT_TRUE(Arrives("info: Tray icon: receiving"));
  // The watchdog's "no packets" (which it says again every second, a
  // state that is no change then).
  common().config->packetTiming.SetStreamState(2);
  EXPECT_TRUE(Eventually([&] { return a.shell().ShownTrayState() == TrayState::NoStream; }));
  const auto tray = [] { return testsupport::SleepsOf("Tray icon"); };
  ASSERT_TRUE(Eventually([&] { return tray().asleep; }));
  const long sleeps = tray().wakeUps;
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(tray().wakeUps, sleeps);

  a.OnConsoleEvent();
  a.RunMessageLoop();
  a.TearDown();
  EXPECT_EQ(Logged("info: Received interrupt signal, shutting down"), 1);
  EXPECT_EQ(Logged("info: Travox stopping."), 1);
  EXPECT_EQ(servers.Live(), 0);
  // Nothing changed: the file is as it was.
  EXPECT_EQ(Settings(), settingsText);
  // After the teardown the console handler touches nothing.
  a.OnConsoleEvent();
  EXPECT_EQ(Logged("Received interrupt signal"), 1);
}

// Asks every thread of the running program what it would report of itself
// in a fault: each has an alternate signal stack and an activity. The
// threads seen.
std::vector<testsupport::ThreadSeen> ExpectEveryThreadHasAFaultStackAndAnActivity() {
  const std::vector<testsupport::ThreadSeen> threads = testsupport::TakeThreadCensus();
  EXPECT_GE(threads.size(), 10u);
  for (const auto& t : threads) {
    EXPECT_TRUE(t.answered && t.altStack && !t.activity.empty())
        << "thread " << t.tid << " (" << t.name << "): answered " << t.answered << ", alternate stack " << t.altStack
        << ", activity \"" << t.activity << "\"";
  }
  return threads;
}

// Every thread of the running program has an alternate signal stack, so that
// a fault is reported also when its stack is what failed, and the name of its
// activity for the report's first line.
TEST_F(App, EveryThreadHasAFaultStackAndAnActivity) {
#if defined(TRAVOX_TSAN)
  GTEST_SKIP() << "ThreadSanitizer hands a signal to its handler later, off the alternate stack";
#endif
  Application& a = Make();
  ASSERT_TRUE(a.StartUp());
  ASSERT_TRUE(Eventually([&] { return !testsupport::UdpPortFree(udpPort) && a.shell().TrayIconShown(); }));
  ExpectEveryThreadHasAFaultStackAndAnActivity();
  a.OnConsoleEvent();
  a.RunMessageLoop();
  a.TearDown();
}

// The same with the card on a JACK server (a private dummy server): the
// threads JACK's client library starts too (one waits for the server in
// read(), one for its messages on a condition variable), which had neither:
// a stack fault there ended the program with no report and no start again.
TEST_F(App, EveryThreadOfAProgramPlayingOnJackHasAFaultStackAndAnActivity) {
#if defined(TRAVOX_TSAN)
  GTEST_SKIP() << "ThreadSanitizer hands a signal to its handler later, off the alternate stack";
#endif
  testsupport::JackDummyServer jack(192000, 1024);
  if (!jack.Started()) GTEST_SKIP() << jack.Failure();
  WriteSettings(settingsText + "[FM output sound card]\nDevice ID=system (JACK Audio Connection Kit)\n");
  PortaudioWrapper installed(RealPortaudioBackend(), 3.0);
  soundOwner = &installed;
  Application& a = Make();
  ASSERT_TRUE(a.StartUp());
  ASSERT_TRUE(Arrives("Successfully opened sound card"));
  ASSERT_TRUE(Eventually([&] { return !testsupport::UdpPortFree(udpPort) && a.shell().TrayIconShown(); }));
  // The library's threads that the program's code names more closely (the
  // process thread, the notices' thread after a notice) aside.
  int library = 0;
  for (const auto& t : ExpectEveryThreadHasAFaultStackAndAnActivity()) library += t.activity == "JACK client library";
  EXPECT_GE(library, 1);
  a.OnConsoleEvent();
  a.RunMessageLoop();
  a.TearDown();
  app.reset();  // before the audio library it played through
}

// Once the program has started, the parameter classes' diagnostics name a
// parameter by its identifier: an enumerated setting whose value names none
// of its options says which setting it is.
TEST_F(App, DiagnosticsNameParametersByTheirIdentifiers) {
  Application& a = Make();
  ASSERT_TRUE(a.StartUp());
  static const EnumOption kTypes[] = {{0, "None", "None"}, {1, "News", "News"}, {2, "Current affairs", "Affairs"}};
  PEnum programmeType(a.model(), tree().clientText(), 117, kTypes, false, 3, 1, 31, ParamKey("PTY"),
                      ParamNames("RDS"), ParamNames("Programme type"), ParamLabels("Programme type|%s"));
  testing::internal::CaptureStderr();
  EXPECT_STREQ(programmeType.GetDisplayText(), "---");
  // Other threads may write to standard error meanwhile (a refused priority).
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              testing::HasSubstr("Enum PARAM_FM_RDS_PTY index is 3/3 while unknown is not active\n"));
}

TEST_F(App, AStopDuringStartUpIsKept) {
  Application& a = Make();
  a.OnConsoleEvent();  // before the parameter model exists
  ASSERT_TRUE(a.StartUp());
  a.RunMessageLoop();  // returns at once
  a.TearDown();
  EXPECT_EQ(Logged("Received interrupt signal, shutting down"), 1);
  EXPECT_EQ(Logged("Travox stopping."), 1);
  EXPECT_EQ(servers.Ports().size(), 1u);
  EXPECT_EQ(servers.Live(), 0);
}

// A web interface switched off in the settings file is not started, and the
// log says so.
TEST_F(App, AWebInterfaceSwitchedOffInTheSettingsIsNotStarted) {
  WriteSettings("[Web interface]\nEnable web interface=0\nPort=" + std::to_string(webPort) + "\n");
  Application& a = Make();
  ASSERT_TRUE(a.StartUp());
  EXPECT_FALSE(common().webEnabled);
  EXPECT_TRUE(servers.Ports().empty());
  EXPECT_TRUE(Arrives("Web interface switched off in the settings"));
}

TEST_F(App, ChangedSettingsAreSavedAtTheStop) {
  Application& a = Make();
  ASSERT_TRUE(a.StartUp());
  ASSERT_TRUE(tree().GetParam(4648)->SetFromText(0, "2.5"));
  a.model()->NoteClientChange();
  a.OnConsoleEvent();
  a.RunMessageLoop();
  a.TearDown();
  EXPECT_NE(Settings().find("\nDelay=2.5"), std::string::npos) << Settings();
  EXPECT_EQ(Logged("Travox stopping."), 1);
}

// The last words before the program starts itself again after a processor
// fault: settings changed since the last save are saved, unless the
// parameter tree stays held (the fault came in the middle of a walk), which
// is said as well; with nothing changed nothing is written. The run that
// follows says in its message list why it started.
TEST_F(App, SettingsChangedBeforeAFaultAreSavedBeforeTheRestart) {
  restartNote.restarted = true;
  restartNote.reportFile = WriteCrashReport();
  restartNote.lastWords = Application::kSavedBeforeRestart;
  const std::string notice = "Travox started again after a processor fault; the report is in " +
                             restartNote.reportFile + ". " + Application::kSavedBeforeRestart;
  Application& a = Make();
  ASSERT_TRUE(a.StartUp());
  EXPECT_TRUE(Eventually([&] { return Listed(notice); }));
  EXPECT_TRUE(Arrives("warning: " + notice));

  EXPECT_EQ(a.SaveBeforeRestart(), nullptr);
  EXPECT_EQ(Settings(), settingsText);

  ASSERT_TRUE(tree().GetParam(4648)->SetFromText(0, "2.5"));
  a.model()->NoteClientChange();
  {
    std::promise<void> held;
    std::promise<void> release;
    std::thread holder([&] {
      const auto lock = a.model()->LockTree(1000);
      held.set_value();
      release.get_future().wait();
    });
    held.get_future().wait();
    EXPECT_STREQ(a.SaveBeforeRestart(), "Settings changed shortly before the fault could not be saved: they are lost.");
    release.set_value();
    holder.join();
  }
  EXPECT_EQ(Settings(), settingsText);
  EXPECT_STREQ(a.SaveBeforeRestart(), "Settings changed shortly before the fault were saved.");
  EXPECT_NE(Settings().find("\nDelay=2.5"), std::string::npos) << Settings();
  EXPECT_TRUE(Arrives("warning: Settings changed shortly before the fault were saved."));

  a.OnConsoleEvent();
  a.RunMessageLoop();
  a.TearDown();
  // Once the teardown began, there is nothing left to save.
  EXPECT_EQ(a.SaveBeforeRestart(), nullptr);
}

// The restart note comes with the environment, which whoever starts the
// program sets: it is shown only for a report this program wrote into its
// log folder, and its last words only when they are a text of the program's.
// Anything else is left out with a line in the log.
TEST_F(App, TheRestartNoteIsShownOnlyForAReportOfTheProgramsOwn) {
  WriteCrashReport();
  restartNote.restarted = true;
  restartNote.reportFile = "/etc/passwd";
  restartNote.lastWords = "<img src=x onerror=alert(1)>";
  Application& a = Make();
  ASSERT_TRUE(a.StartUp());
  EXPECT_TRUE(Arrives("warning: TRAVOX_RESTART_REPORT names no crash report this program wrote into its log folder: "
                      "it is ignored, and so is TRAVOX_RESTART_NOTE"));
  EXPECT_FALSE(Listed("started again"));
  EXPECT_FALSE(Listed("onerror"));
  a.OnConsoleEvent();
  a.RunMessageLoop();
  a.TearDown();

  // The program's own report, with words that are none of its texts.
  restartNote.reportFile = WriteCrashReport();
  log = std::make_shared<Penwick::LogCapture>();
  Application& b = Make();
  ASSERT_TRUE(b.StartUp());
  EXPECT_TRUE(Eventually([&] {
    return Listed("Travox started again after a processor fault; the report is in " + restartNote.reportFile + ".");
  }));
  EXPECT_TRUE(Arrives("warning: TRAVOX_RESTART_NOTE holds no text of this program: it is ignored"));
  EXPECT_FALSE(Listed("onerror"));
  b.OnConsoleEvent();
  b.RunMessageLoop();
  b.TearDown();
}

TEST_F(App, TheDialogAppliesPortAndWhiteListAndRebuildsTheServer) {
  Application& a = Make();
  ASSERT_TRUE(a.StartUp());
  a.shell().ChooseMenuItem(ShellCommand::ConfigureWebInterface);
  a.queue().RunPending();
  ASSERT_TRUE(a.shell().WebDialogVisible());
  EXPECT_EQ(a.shell().WebDialogContents().port, std::to_string(webPort));
  EXPECT_EQ(a.shell().WebDialogContents().whiteList, "192.0.2.0/24");

  // A port outside 1..65535 is refused; the white list is taken, the server
  // is rebuilt on the old port and the file is saved.
  int builds = 1;
  for (const char* bad : {"70000", "0", "-1", "80a", ""}) {
    a.shell().PressDialogOk({bad, "10.0.0.0/8"});
    a.queue().RunPending();
    EXPECT_FALSE(a.shell().WebDialogVisible());
    EXPECT_EQ(common().webPort, webPort) << bad;
    EXPECT_EQ(static_cast<int>(servers.Ports().size()), ++builds) << bad;
    EXPECT_EQ(servers.Ports().back(), webPort) << bad;
  }
  EXPECT_TRUE(Arrives("error: Web interface port \"70000\" refused"));
  EXPECT_EQ(common().webWhiteList, "10.0.0.0/8");
  EXPECT_NE(Settings().find("Whitelist=10.0.0.0/8"), std::string::npos);

  const uint16_t moved = static_cast<uint16_t>(webPort == 65535 ? 1024 : webPort + 1);
  a.shell().PressDialogOk({" " + std::to_string(moved) + " ", "10.0.0.0/8"});
  a.queue().RunPending();
  EXPECT_EQ(servers.Ports().back(), moved);
  EXPECT_EQ(servers.Live(), 1);
  EXPECT_NE(Settings().find("Port=" + std::to_string(moved)), std::string::npos);

  // Cancel only hides; the fields are filled again from the parameters.
  a.shell().ChooseMenuItem(ShellCommand::ConfigureWebInterface);
  a.queue().RunPending();
  a.shell().PressDialogCancel();
  a.queue().RunPending();
  EXPECT_FALSE(a.shell().WebDialogVisible());
  EXPECT_EQ(a.shell().WebDialogContents().port, std::to_string(moved));

  // Once the shutdown destroyed the server, an OK builds none again.
  a.OnConsoleEvent();
  ASSERT_TRUE(Eventually([&] { return servers.Live() == 0; }));
  const size_t before = servers.Ports().size();
  a.OnWebDialogOk({std::to_string(moved), ""});
  EXPECT_EQ(servers.Ports().size(), before);
  a.RunMessageLoop();
  a.TearDown();
  EXPECT_EQ(servers.Live(), 0);
}

TEST_F(App, MenuCommandsOpenTheirPagesAndExitStops) {
  Application& a = Make();
  ASSERT_TRUE(a.StartUp());
  const std::string base = "http://127.0.0.1:" + std::to_string(webPort) + "/";
  a.shell().ClickTrayIcon();
  a.shell().ChooseMenuItem(ShellCommand::AboutTravox);
  a.shell().ChooseMenuItem(ShellCommand::ViewLogFiles);
  a.queue().RunPending();
  EXPECT_TRUE(Arrives("info: Open in a browser: " + base + "\n"));
  EXPECT_TRUE(Arrives("info: Open in a browser: " + base + "files/AboutTravoxDecoder.html"));
  EXPECT_TRUE(Arrives("info: Open in a browser: " + base + "log/"));

  a.shell().ChooseMenuItem(ShellCommand::Exit);
  a.RunMessageLoop();  // runs Exit, then sees the stop
  EXPECT_TRUE(a.stopRequested());
  a.TearDown();
  EXPECT_EQ(Logged("Received interrupt signal"), 0);
  EXPECT_EQ(Logged("Travox stopping."), 1);
}

}  // namespace
