// Preloaded into the program by a test: a call into JACK's client library
// that never returns, as one caught in its server's end or start may not.
// Where the variable below names a file, the first client open that finds
// the file there removes it and never returns; the runs of the program that
// follow find no file and open their clients as ever.
// Where the second variable names a file, the first client close that finds
// the file there removes it and returns only seconds later, as a close on a
// server starved of the processor does: in short waits, each a round trip
// to the server.
#include <dlfcn.h>
#include <jack/jack.h>
#include <unistd.h>

#include <time.h>

#include <cstdlib>

namespace {

constexpr char kVariable[] = "TRAVOX_TEST_HANG_IN_JACK_OPEN";
constexpr char kSlowCloseVariable[] = "TRAVOX_TEST_SLOW_JACK_CLOSE";
constexpr int kSlowCloseSteps = 80;  // of 50 ms: 4 s

using ClientOpen = jack_client_t* (*)(const char*, jack_options_t, jack_status_t*, ...);

}  // namespace

// The program opens its clients without a server name: no further arguments.
extern "C" jack_client_t* jack_client_open(const char* name, jack_options_t options, jack_status_t* status, ...) {
  static const ClientOpen real = reinterpret_cast<ClientOpen>(::dlsym(RTLD_NEXT, "jack_client_open"));
  const char* file = std::getenv(kVariable);
  if (file != nullptr && ::unlink(file) == 0) {
    for (;;) ::pause();
  }
  return real(name, options, status);
}

extern "C" int jack_client_close(jack_client_t* client) {
  static const auto real = reinterpret_cast<int (*)(jack_client_t*)>(::dlsym(RTLD_NEXT, "jack_client_close"));
  const char* file = std::getenv(kSlowCloseVariable);
  if (file != nullptr && ::unlink(file) == 0) {
    for (int step = 0; step < kSlowCloseSteps; ++step) {
      const timespec wait{0, 50'000'000};
      ::nanosleep(&wait, nullptr);
    }
  }
  return real(client);
}
