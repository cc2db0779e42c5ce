// Waits until a client can connect to a JACK server and sees its "system"
// ports, and prints when that was (the steady clock's nanoseconds, one line).
// Exits 0 then, 1 when the server did not answer in time. The test that
// starts the server runs this in a process of its own: JACK's client library
// can start a client's thread and free the client before that thread runs
// when an open meets a server still starting, and the thread then reads the
// freed client. In its own process such a crash is one failed probe, which
// the test runs again, not the end of the test process.
//
//     travox_jack_probe SERVER TIMEOUT_MS [AWAITED_CLIENT]
//
// With an awaited client given (a client a program of the test opens on the
// new server by itself), the client that found the server ready stays open
// until that client's ports are there. JACK's client library keeps, per
// process, the wake-up of every other client and passes over the end of one
// that comes while a client of that process is still opening; closed then,
// this client would leave its wake-up behind in that program, and the next
// client to take its place on the server (the test's capture, fed by the
// program) would never be woken: the server then waits for it every cycle,
// to its time-out.
#include <jack/jack.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

void QuietJack(const char*) {}

bool Has(jack_client_t* c, const std::string& pattern) {
  const char** ports = jack_get_ports(c, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, 0);
  const bool any = ports != nullptr && ports[0] != nullptr;
  if (ports != nullptr) jack_free(ports);
  return any;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SERVER TIMEOUT_MS [AWAITED_CLIENT]\n", argv[0]);
    return 2;
  }
  const std::string server = argv[1];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(argv[2]));
  const std::string awaited = argc > 3 ? argv[3] : "";
  // A client socket is named after the client alone, in a folder all
  // servers share: the name carries this process's id.
  const std::string client = "travox_probe_" + std::to_string(getpid());
  // Refused connections while the server starts are expected here.
  jack_set_error_function(&QuietJack);
  while (std::chrono::steady_clock::now() < deadline) {
    jack_client_t* c = jack_client_open(
        client.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackServerName | JackUseExactName), nullptr,
        server.c_str());
    if (c != nullptr) {
      if (Has(c, "^system:")) {
        const auto readyAt = std::chrono::steady_clock::now();
        if (!awaited.empty()) {
          // Not there in time: the test that waits for it says so itself.
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
          while (!Has(c, "^" + awaited + ":") && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }
        jack_client_close(c);
        std::printf("%lld\n", static_cast<long long>(
                                  std::chrono::duration_cast<std::chrono::nanoseconds>(readyAt.time_since_epoch())
                                      .count()));
        return 0;
      }
      jack_client_close(c);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 1;
}
