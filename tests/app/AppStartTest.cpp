// The built decoder starts, prints its banner and stops in order on each
// console control signal.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <portaudio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sodium.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/app/RunningProgram.h"
#include "tests/support/LoginSealer.h"

namespace {

using namespace apptest;

class FirstStart : public ::testing::TestWithParam<int> {
 public:
  Profile profile_;
};

// Starts the program, sends the signal once `waitFor` has appeared on its
// standard output, and checks the orderly end.
void StartThenSignal(FirstStart& test, const std::string& waitFor) {
  ASSERT_FALSE(test.profile_.folder().empty());
  int out = -1;
  const pid_t pid = test.profile_.Start(&out);
  ASSERT_NE(pid, 0);

  const std::string banner =
      std::string("This is Travox 4.2.010.11 BETA013/build d5dc9622.\n") + Pa_GetVersionText() + "\n\n";
  std::string output;
  const bool started = ReadUntil(out, output, waitFor, kPatience);
  ::kill(pid, test.GetParam());
  EXPECT_TRUE(started) << output;
  EXPECT_EQ(output.substr(0, banner.size()), banner);

  const std::string stopLine = "Received interrupt signal, shutting down";
  EXPECT_TRUE(ReadUntil(out, output, stopLine, kPatience)) << output;
  std::string rest;
  ReadUntil(out, rest, "\x01", kPatience);  // to end of file: closing earlier would end the program by SIGPIPE
  ::close(out);

  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Start and stop reach the daily log file in the user's folder.
  const std::string logged = LogFileText(test.profile_.folder());
  EXPECT_NE(logged.find("Starting Travox 4.2.0 / build d5dc9622, sample rate 192000 Hz"), std::string::npos) << logged;
  EXPECT_NE(logged.find(stopLine), std::string::npos) << logged;
  EXPECT_NE(logged.find("Travox stopping."), std::string::npos) << logged;
}

// Running: the tray icon appears once the settings are applied.
TEST_P(FirstStart, BannerThenOrderlyStopOnConsoleSignal) { StartThenSignal(*this, "Tray icon:"); }

// A signal right after the banner, while the program is still starting: the
// stop is kept and carried out once start-up is through.
TEST_P(FirstStart, AStopDuringStartUpIsNotLost) { StartThenSignal(*this, "\n\n"); }

INSTANTIATE_TEST_SUITE_P(Signals, FirstStart, ::testing::Values(SIGINT, SIGQUIT, SIGHUP, SIGTERM),
                         [](const auto& info) {
                           switch (info.param) {
                             case SIGINT: return "CtrlC";
                             case SIGQUIT: return "CtrlBreak";
                             case SIGHUP: return "ConsoleClosed";
                             default: return "Shutdown";
                           }
                         });

// The identifier table that names parameters in the program's diagnostics
// is part of the program, not left out by the linker.
TEST(ProgramFile, CarriesTheParameterIdentifiers) {
  std::ifstream in(TRAVOX_DECODER_PATH, std::ios::binary);
  std::string bytes(std::filesystem::file_size(TRAVOX_DECODER_PATH), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(in) << TRAVOX_DECODER_PATH;
  for (const char* name : {"PARAM_CpuQuality", "PARAM_FM_RDS_PTY", "ID_WANTED_NETWORK_SETTINGS"}) {
    EXPECT_NE(bytes.find(std::string(name) + '\0'), std::string::npos) << name;
  }
}

// The test client's request to a server that takes the connection and never
// answers (a listener nobody accepts on: the system completes the connection
// in its backlog) fails the test, naming the request, instead of waiting on.
TEST(LoopbackHttp, ASilentServerFailsTheRequestNamingIt) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length), 0);
  const uint16_t port = ntohs(a.sin_port);
  ::testing::TestPartResultArray failures;
  std::string reply = "unset";
  {
    const ::testing::ScopedFakeTestPartResultReporter capture(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    reply = apptest::HttpGet(port, "/tw", std::chrono::milliseconds(200));
  }
  ::close(listener);
  EXPECT_EQ(reply, "");
  ASSERT_EQ(failures.size(), 1);
  EXPECT_TRUE(failures.GetTestPartResult(0).nonfatally_failed());
  const std::string message = failures.GetTestPartResult(0).message();
  EXPECT_NE(message.find("GET /tw on 127.0.0.1:" + std::to_string(port) + ": nothing came for 0.2 s"),
            std::string::npos)
      << message;
}

// A program test whose program is not there (another build's, named by a
// path that holds none) or ends at once fails what it waits for when the
// output ends, saying why, rather than reading the output of nothing or
// waiting out its whole patience.
TEST(RunningProgram, AProgramNotThereOrEndedFailsItsWaitsAtOnce) {
  Profile profile;
  constexpr int kLongPatience = 600;
  struct Case {
    const char* program;
    const char* said;  // what the output holds
  };
  const Case cases[] = {{"/nonexistent-build/app/travox_decoder",
                         "the program could not be started: /nonexistent-build/app/travox_decoder"},
                        {"/bin/true", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    StartOptions options;
    options.program = c.program;
    Program program(profile, options);
    const auto from = std::chrono::steady_clock::now();
    EXPECT_FALSE(program.output().WaitFor("Tray icon:", kLongPatience));
    EXPECT_FALSE(program.output().WaitForCount("Tray icon:", 2, kLongPatience));
    EXPECT_LT(std::chrono::steady_clock::now() - from, std::chrono::seconds(kLongPatience / 2));
    EXPECT_NE(program.output().all().find(c.said), std::string::npos) << program.output().all();
  }
}

// The frameset, its three frames, the widget script and a settings page of
// the program's web server.
void ExpectClassicInterface(uint16_t port) {
  const std::string ok = "HTTP/1.0 200 OK\r\n";
  // The server's listener may still be starting.
  std::string frameset;
  for (int i = 0; i < 300 && frameset.empty(); ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    frameset = apptest::HttpGet(port, "/tw");
  }
  ASSERT_EQ(frameset.rfind(ok, 0), 0u) << frameset;
  // The frames' addresses carry the session the frameset opened.
  const size_t left = frameset.find("left/?");
  ASSERT_NE(left, std::string::npos) << frameset;
  const std::string session = frameset.substr(left + 6, frameset.find('"', left) - left - 6);
  EXPECT_NE(frameset.find("empty/?" + session + "\""), std::string::npos) << frameset;
  const std::string frames[] = {"/left/?" + session, "/html/Varkel/white.html", "/old_objects.js?" + session};
  for (const std::string& path : frames) {
    const std::string reply = apptest::HttpGet(port, path);
    EXPECT_EQ(reply.rfind(ok, 0), 0u) << path << ": " << reply.substr(0, 200);
  }
  // The settings page of the start page, sized for a frame 600 pixels wide.
  const std::string page = apptest::HttpGet(port, "/right/10178,600?" + session);
  EXPECT_NE(page.find("BoxIn("), std::string::npos) << page.substr(0, 400);
}

// The classic interface of the program as run from the source folder (the
// working folder that holds the separator frame's page).
TEST(RunningProgram, ServesTheClassicInterface) {
  Profile profile;
  ASSERT_FALSE(profile.folder().empty());
  int out = -1;
  const pid_t pid = profile.Start(&out, TRAVOX_SOURCE_DIR);
  ASSERT_NE(pid, 0);
  std::string output;
  if (ReadUntil(out, output, "Tray icon:", kPatience)) {
    ExpectClassicInterface(profile.webPort());
  } else {
    ADD_FAILURE() << output;
  }
  ::kill(pid, SIGTERM);
  std::string rest;
  ReadUntil(out, rest, "\x01", kPatience);  // to end of file
  ::close(out);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

constexpr int kStreamPortId = 4647;
constexpr int kMessageListId = 11086;
constexpr int kDecoderOnId = 4646;      // "TRVX Enabled", a switch
constexpr int kRdsPiId = 119;           // shown in hexadecimal, stored and answered in decimal
constexpr int kVolumeId = 153;          // the FM output's volume, shown in decibels
constexpr int kDescriptionId = 10855;   // "Decoder description", a text
constexpr int kHashKeyId = 11286;       // "Hash key (unsaved)"
constexpr int kActivateHashId = 11287;  // "Activate hash"

// Without its sound card and without a stream, the program runs on: both
// interfaces answer, and the message list and the log say what is missing.
TEST(RunningProgram, SaysThatItsCardAndItsStreamAreMissing) {
  Profile profile("[FM output sound card]\nDevice ID=Studio card that is not here\n");
  ASSERT_FALSE(profile.folder().empty());
  Program program(profile);
  ASSERT_TRUE(program.Ready()) << program.output().all();

  const std::string ok = "HTTP/1.0 200 OK\r\n";
  EXPECT_EQ(FirstAnswer(profile.webPort(), "/").rfind(ok, 0), 0u);  // the newer interface
  EXPECT_EQ(apptest::HttpGet(profile.webPort(), "/tw").rfind(ok, 0), 0u);

  std::string messages;
  const bool told = testsupport::WaitUntil(
      [&] {
        messages = apptest::HttpGet(profile.webPort(),
                                    "/json-1/" + apptest::UrlEncode("{\"" + std::to_string(kMessageListId) + "\":{}}"));
        return messages.find("Invalid sound device requested - device not found") != std::string::npos &&
               messages.find("Receiving no Travox packets since") != std::string::npos;
      },
      kPatienceSeconds * 1000);
  EXPECT_TRUE(told) << messages;
  EXPECT_TRUE(program.output().WaitFor("Failed to open soundcard after 4 attempts", kPatienceSeconds)) << program.output().all();

  const int status = program.End(SIGTERM, kPatienceSeconds);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string logged = LogFileText(profile.folder());
  EXPECT_NE(logged.find("Failed to open soundcard - attempt #1"), std::string::npos) << logged;
  EXPECT_NE(logged.find("No packets in timestamp range received for at least 5 seconds!"), std::string::npos);
}

// A setting edited over the web is saved at the stop and back after a
// restart; a save cut short between its renames (the old file already
// moved to the copy .bak, the new text half written) loses nothing either,
// and the next save makes the settings file whole again.
TEST(RunningProgram, WebEditsOutliveARestartAndASaveCutShort) {
  Profile profile;
  ASSERT_FALSE(profile.folder().empty());
  const uint16_t webPort = profile.webPort();
  const std::string edited = std::to_string(testsupport::FreeUdpPort());
  const std::string listening = "Now listening on port " + edited;
  {
    Program program(profile);
    ASSERT_TRUE(program.Ready()) << program.output().all();
    FirstAnswer(webPort, "/");
    EXPECT_EQ(JsonValue(webPort, kStreamPortId, edited), edited);
    EXPECT_TRUE(program.output().WaitFor(listening, kPatienceSeconds)) << program.output().all();
    const int status = program.End(SIGTERM, kPatienceSeconds);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  {
    Program program(profile);
    ASSERT_TRUE(program.Ready()) << program.output().all();
    EXPECT_TRUE(program.output().WaitFor(listening, kPatienceSeconds)) << program.output().all();
    FirstAnswer(webPort, "/");
    EXPECT_EQ(JsonValue(webPort, kStreamPortId), edited);
    program.End(SIGKILL, kPatienceSeconds);
  }

  // What a kill between the renames leaves behind.
  const std::filesystem::path file = profile.settingsFile();
  const std::filesystem::path copy = file.string() + ".bak", fresh = file.string() + ".NEW";
  std::filesystem::rename(file, copy);
  std::ofstream(fresh) << "[Varkel Travox Decoder]\r\nVarkel Trav";
  const std::string again = std::to_string(testsupport::FreeUdpPort());
  {
    Program program(profile);
    ASSERT_TRUE(program.Ready()) << program.output().all();
    EXPECT_TRUE(program.output().WaitFor(listening, kPatienceSeconds)) << program.output().all();
    FirstAnswer(webPort, "/");
    EXPECT_EQ(JsonValue(webPort, kStreamPortId), edited);
    EXPECT_EQ(JsonValue(webPort, kStreamPortId, again), again);
    const int status = program.End(SIGTERM, kPatienceSeconds);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::stringstream saved;
  saved << std::ifstream(file).rdbuf();
  EXPECT_NE(saved.str().find("Varkel Travox Port=" + again + "\r\n"), std::string::npos) << saved.str();
  EXPECT_NE(saved.str().find("[Web interface]\r\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_FALSE(std::filesystem::exists(fresh));
}

// A text as a JSON reply shows it (quotes escaped).
std::string JsonText(const std::string& text) {
  std::string json;
  for (const char c : text) json += c == '"' ? std::string("\\\"") : std::string(1, c);
  return json;
}

// The count of the message list's entries that hold the text (an entry
// repeated within its second counts up).
int ListedCount(const std::string& messages, const std::string& text) {
  int n = 0;
  for (size_t at = messages.find(text); at != std::string::npos; at = messages.find(text, at + 1)) {
    const size_t count = messages.rfind("\"count\": ", at);
    if (count != std::string::npos) n += std::atoi(messages.c_str() + count + 9);
  }
  return n;
}

// What is no value is refused, by the settings file, by a client and from
// the environment: a value holding a NUL byte and a switch that is not 0, 1,
// true or false give the default with a warning from the file (in the log
// and in the message list) and are refused from a client; a text keeps
// "\u0000" out; "-0" reads back as 0; a stream key too long or too short,
// activated, says why in the message list and is not saved; a restart note
// that names no report of the program's own is not shown; the test hook's
// seconds that are no number of seconds make no fault.
TEST(RunningProgram, RefusesWhatIsNoValueAndSaysWhy) {
  const std::string nul(1, '\0');
  Profile profile("[Varkel Travox Decoder]\nVarkel Travox Port=91" + nul + "00\nVarkel Travox Enabled=.5\n" +
                  "[Travox RDS override]\nRDS PI=1" + nul + "234\n");
  ASSERT_FALSE(profile.folder().empty());
  StartOptions options;
  options.environment = {"TRAVOX_RESTART_REPORT=/etc/passwd", "TRAVOX_RESTART_NOTE=<b>markup</b>",
                         "TRAVOX_TEST_FAULT=Logger@1e30"};
  options.captureStandardError = true;
  Program program(profile, options);
  ASSERT_TRUE(program.Ready()) << program.output().all();
  const uint16_t web = profile.webPort();
  FirstAnswer(web, "/");
  EXPECT_NE(program.output().all().find("TRAVOX_TEST_FAULT \"Logger@1e30\" is refused: "), std::string::npos)
      << program.output().all();
  EXPECT_NE(program.output().all().find("TRAVOX_RESTART_REPORT names no crash report this program wrote into its "
                                        "log folder: it is ignored"),
            std::string::npos)
      << program.output().all();

  // The file: the defaults, and a warning for each (logged before the tray
  // icon's line).
  EXPECT_EQ(JsonValue(web, kStreamPortId), "8854");
  EXPECT_EQ(JsonValue(web, kRdsPiId), "65535");
  EXPECT_EQ(JsonValue(web, kDecoderOnId), "1");
  for (const char* warning : {"Setting \"Varkel Travox Port\" (id 4647) holds the value \"91<NUL>00\", which is not "
                              "valid; the default is used",
                              "Setting \"RDS PI\" (id 119) holds the value \"1<NUL>234\", which is not valid",
                              "Setting \"Varkel Travox Enabled\" (id 4646) holds the value \".5\", which is not valid"}) {
    EXPECT_NE(program.output().all().find(warning), std::string::npos) << warning << "\n" << program.output().all();
    EXPECT_EQ(ListedCount(MessageList(web), JsonText(warning)), 1) << warning << "\n" << MessageList(web);
  }
  EXPECT_EQ(MessageList(web).find("started again"), std::string::npos) << MessageList(web);
  EXPECT_EQ(MessageList(web).find("markup"), std::string::npos) << MessageList(web);

  // A client: a switch takes 0, 1, true and false, nothing else.
  for (const auto& [sent, shown] : std::vector<std::pair<std::string, std::string>>{
           {".5", "1"}, {"0.9", "1"}, {"2", "1"}, {"0", "0"}, {"1.9", "0"}, {"true", "1"}}) {
    EXPECT_EQ(JsonValue(web, kDecoderOnId, sent), shown) << sent;
  }
  EXPECT_EQ(JsonValue(web, kDescriptionId, "before"), "before");
  EXPECT_EQ(JsonValue(web, kDescriptionId, "a\\u0000b"), "before");
  const std::string volume = apptest::HttpGet(
      web, "/json-1/" + apptest::UrlEncode("{\"" + std::to_string(kVolumeId) + "\":{\"new_value\":\"-0\"}}"));
  EXPECT_NE(volume.find("\"value\": \"0.000000\""), std::string::npos) << volume;
  EXPECT_EQ(volume.find("-0"), std::string::npos) << volume;

  // "Activate hash" with a key that is no key, longer and shorter than one:
  // each press, once the button is in effect, tells the message list why.
  const std::string tooLong = "0123456789abcdef0123456789abcdefXX";
  const std::string press = apptest::UrlEncode("{\"" + std::to_string(kActivateHashId) + "\":{}}");
  int said = 0;
  for (const std::string& key : {tooLong, std::string("0123456789abcdef")}) {
    JsonValue(web, kHashKeyId, key);  // a secret: the reply does not show it
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return apptest::HttpGet(web, "/json-1/" + press).find("\"enabled\": \"1\"") != std::string::npos; },
        kPatienceSeconds * 1000));
    ++said;
    std::string messages;
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
          messages = MessageList(web);
          return ListedCount(messages, "Failed to decode stream protection key") >= said;
        },
        kPatienceSeconds * 1000))
        << key << "\n" << messages;
  }

  const int status = program.End(SIGTERM, kPatienceSeconds);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Nothing of the key that was too long is kept.
  std::stringstream saved;
  saved << std::ifstream(profile.settingsFile()).rdbuf();
  EXPECT_EQ(saved.str().find(tooLong.substr(0, 32)), std::string::npos) << saved.str();
}

// The standard output the program was started with goes away (the pipe to a
// log viewer that was closed): the program runs on, takes a web edit, whose
// lines it can no longer print, and ends in order with the edit saved.
TEST(RunningProgram, RunsOnWhenItsStandardOutputGoesAway) {
  Profile profile;
  ASSERT_FALSE(profile.folder().empty());
  int out = -1;
  const pid_t pid = profile.Start(&out);
  ASSERT_NE(pid, 0);
  std::string output;
  const bool started = ReadUntil(out, output, "Tray icon:", kPatience);
  ::close(out);
  EXPECT_TRUE(started) << output;

  FirstAnswer(profile.webPort(), "/");
  const std::string edited = std::to_string(testsupport::FreeUdpPort());
  EXPECT_EQ(JsonValue(profile.webPort(), kStreamPortId, edited), edited);
  EXPECT_EQ(JsonValue(profile.webPort(), kStreamPortId), edited);

  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  std::stringstream saved;
  saved << std::ifstream(profile.settingsFile()).rdbuf();
  EXPECT_NE(saved.str().find("Varkel Travox Port=" + edited + "\r\n"), std::string::npos) << saved.str();
}

// Started with standard input, output and error closed (as a service
// manager may start it), the program holds those three numbers on /dev/null
// from its first step: no pipe or socket of its own takes them, so nothing it
// writes to standard error is read back as a signal, and it still stops in
// order.
TEST(RunningProgram, HoldsClosedStandardDescriptorsOnDevNull) {
  Profile profile;
  ASSERT_FALSE(profile.folder().empty());
  StartOptions options;
  options.closeStandardDescriptors = true;
  Program program(profile, options);
  ASSERT_NE(program.pid(), 0);
  ASSERT_EQ(FirstAnswer(profile.webPort(), "/").rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
  for (int fd = 0; fd <= 2; ++fd) {
    const std::filesystem::path link = "/proc/" + std::to_string(program.pid()) + "/fd/" + std::to_string(fd);
    std::error_code error;
    EXPECT_EQ(std::filesystem::read_symlink(link, error).string(), "/dev/null") << fd << " " << error.message();
  }
  const int status = program.End(SIGTERM, kPatienceSeconds);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(LogFileText(profile.folder()).find("Travox stopping."), std::string::npos);
}

// A processor fault while the program starts (here in the settings load):
// starting again would only fault again, so the program ends, by the fault's
// signal, with the report and a line saying why; it does not start again.
TEST(RunningProgram, AFaultAtStartUpEndsTheProgramWithALineSayingWhy) {
  Profile profile;
  ASSERT_FALSE(profile.folder().empty());
  StartOptions options;
  options.environment = {"TRAVOX_TEST_FAULT=LoadTws"};
  options.captureStandardError = true;
  Program program(profile, options);
  ASSERT_NE(program.pid(), 0);
  const int status = program.WaitForEnd(kPatienceSeconds);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status << "\n" << program.output().all();
  const std::string output = program.output().all();
  const std::string why =
      "The fault came within 30 s of the start: the program ends rather than start again, so that a fault at "
      "start-up does not repeat for ever.";
  EXPECT_NE(output.find("LoadTws\n(Exception 0xc0000005 at address 0x"), std::string::npos) << output;
  EXPECT_NE(output.find(why), std::string::npos) << output;
  EXPECT_EQ(output.find("This is Travox"), output.rfind("This is Travox")) << output;
  EXPECT_NE(LogFileText(profile.folder()).find(why), std::string::npos);
}


// A page's session as a script holds it: its id (it changes at a log-in)
// and its client, from an address of its own.
struct WebSession {
  std::string from;
  std::string id;
  int client = -1;
};

constexpr int kLoginNameId = 13573;      // + client
constexpr int kLoginPasswordId = 13623;  // + client
constexpr int kLoginButtonId = 13673;    // + client
constexpr int kLoggedInAsId = 13723;     // + client

std::string JsonOfSession(uint16_t port, const WebSession& s, const std::string& members) {
  return HttpGet(port, "/json" + s.id + "/" + UrlEncode(members), kReplySilence, s.from.c_str());
}

// A new session of the newer interface from the address, with its client
// (the one whose log-in name field it is shown); id empty when refused.
WebSession OpenSession(uint16_t port, const std::string& from) {
  WebSession s{from, "", -1};
  std::smatch m;
  const std::string script = HttpGet(port, "/objects.js", kReplySilence, from.c_str());
  if (!std::regex_search(script, m, std::regex("GUI_INDEX = \"(\\d+)\""))) return s;
  s.id = m[1];
  std::string members;
  for (int c = 1; c <= 30; ++c) members += (c > 1 ? "," : "") + ("\"" + std::to_string(kLoginNameId + c) + "\":{}");
  const std::string fields = JsonOfSession(port, s, "{" + members + "}");
  if (std::regex_search(fields, m, std::regex("\"(\\d+)\": \\{ \"enabled\": \"1\", \"active\": \"1\"")))
    s.client = std::stoi(m[1]) - kLoginNameId;
  return s;
}

// Sends a log-in's fields as the README has a script send them: the digest
// sealed with a challenge of the session, naming the session id it goes on
// with. Returns that id (empty without a challenge).
std::string SendLogInFields(uint16_t port, const WebSession& s, const std::string& user, const std::string& digest,
                            int32_t next) {
  const std::string issued = HttpGet(port, "/login_key?" + s.id, kReplySilence, s.from.c_str());
  const size_t body = issued.find("\r\n\r\n");
  if (issued.rfind("HTTP/1.0 200", 0) != 0 || body == std::string::npos) return {};
  const std::string sealed = test_support::SealLogIn(issued.substr(body + 4), digest, next);
  JsonOfSession(port, s,
                "{\"" + std::to_string(kLoginNameId + s.client) + "\":{\"new_value\":\"" + user + "\"},\"" +
                    std::to_string(kLoginPasswordId + s.client) + "\":{\"new_value\":\"" + sealed + "\"}}");
  return std::to_string(next);
}

std::string PressLogIn(uint16_t port, const WebSession& s) {
  return JsonOfSession(port, s, "{\"" + std::to_string(kLoginButtonId + s.client) + "\":{}}");
}

// A stop (SIGTERM) that comes while a burst of log-ins from many addresses
// is being checked (wrong passwords and unknown users, each a memory-hard
// check of 64 MiB) ends in order: exit 0, the settings saved with an edit
// an engineer logged in with the right password made just before, no fault
// reported. The log-ins' password work meets the stop in every state: done,
// being made, waiting its turn, not yet asked for.
TEST(RunningProgram, AStopDuringABurstOfLogInsEndsInOrderWithTheSettingsSaved) {
  const std::string right(64, 'd'), wrong(64, 'e');
  char stored[crypto_pwhash_STRBYTES];
  ASSERT_EQ(crypto_pwhash_str(stored, right.data(), right.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE),
            0);
  Profile profile(std::string("[Web interface]\nWhitelist=127.0.0.0/8\n[User rights]\nPassword protection on=1\n") +
                  "Number of active passwords=2\nPassword protection on 1=1\nUser name 1=operator\nPassword 1=" +
                  stored + "\nAccess: Admin 1=Edit\nAccess: Settings 1=Edit\n");
  ASSERT_FALSE(profile.folder().empty());
  StartOptions options;
  options.captureStandardError = true;
  Program program(profile, options);
  ASSERT_TRUE(program.Ready()) << program.output().all();
  const uint16_t port = profile.webPort();
  FirstAnswer(port, "/");

  // The engineer logs in and edits a setting.
  WebSession engineer = OpenSession(port, "127.0.0.20");
  ASSERT_NE(engineer.client, -1);
  const std::string next = SendLogInFields(port, engineer, "operator", right, 0x5e550001);
  ASSERT_FALSE(next.empty());
  PressLogIn(port, engineer);
  engineer.id = next;
  EXPECT_NE(JsonOfSession(port, engineer, "{\"" + std::to_string(kLoggedInAsId + engineer.client) + "\":{}}")
                .find("\"value\": \"operator\""),
            std::string::npos);
  const std::string edited = "after a burst";
  EXPECT_NE(JsonOfSession(port, engineer, "{\"" + std::to_string(kDescriptionId) + "\":{\"new_value\":\"" + edited +
                                              "\"}}")
                .find(edited),
            std::string::npos);

  // Ten log-ins from ten addresses pressed at once; the stop comes once
  // every press has gone out.
  std::vector<WebSession> burst;
  for (int i = 0; i < 10; ++i) {
    burst.push_back(OpenSession(port, "127.0.0." + std::to_string(2 + i)));
    ASSERT_NE(burst.back().client, -1) << burst.back().from;
    ASSERT_FALSE(SendLogInFields(port, burst.back(), i % 2 == 0 ? "operator" : "nobody", wrong, 0x5e550100 + i).empty());
  }
  std::atomic<int> sent{0};
  std::vector<std::thread> presses;
  for (const WebSession& s : burst) {
    presses.emplace_back([&, s] {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in local{};
      local.sin_family = AF_INET;
      ::inet_pton(AF_INET, s.from.c_str(), &local.sin_addr);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(port);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const std::string request = "GET /json" + s.id + "/" +
                                  UrlEncode("{\"" + std::to_string(kLoginButtonId + s.client) + "\":{}}") +
                                  " HTTP/1.0\r\n\r\n";
      if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
          ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      }
      ++sent;
      char buffer[4096];
      while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
      }
      ::close(fd);
    });
  }
  while (sent.load() < static_cast<int>(burst.size())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const int status = program.End(SIGTERM, kPatienceSeconds);
  for (std::thread& t : presses) t.join();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << program.output().all();
  EXPECT_EQ(program.output().all().find("HTTP Worker"), std::string::npos) << program.output().all();
  std::stringstream saved;
  saved << std::ifstream(profile.settingsFile()).rdbuf();
  EXPECT_NE(saved.str().find(edited), std::string::npos) << saved.str();
  EXPECT_EQ(saved.str().rfind("; end"), saved.str().size() - std::string("; end\r\n").size()) << saved.str();
  EXPECT_FALSE(std::filesystem::exists(profile.settingsFile().string() + ".unsaved"));
  EXPECT_NE(LogFileText(profile.folder()).find("Travox stopping."), std::string::npos);
}
}  // namespace
