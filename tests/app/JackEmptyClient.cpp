// By hand, for the census of the program's threads (RealTimeCensusTest.cpp):
// a JACK client that does nothing but write silence into two ports each
// period, on the server the census starts. What its callback thread costs
// is the floor under the program's own card callback on the same server
// and machine: the server's wake-up, the client library's cycle and the
// kernel's switches, with no work of the program's in it.
//
//     jack_empty_client SECONDS
#include <jack/jack.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

jack_port_t* ports[2] = {};

int Process(jack_nframes_t frames, void*) {
  for (jack_port_t* port : ports) {
    std::memset(jack_port_get_buffer(port, frames), 0, frames * sizeof(float));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
  jack_status_t status{};
  jack_client_t* client = jack_client_open("census_empty_client", JackNoStartServer, &status);
  if (client == nullptr) {
    std::fprintf(stderr, "no JACK server to open a client on (status 0x%x)\n", static_cast<unsigned>(status));
    return 1;
  }
  ports[0] = jack_port_register(client, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  ports[1] = jack_port_register(client, "out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  if (ports[0] == nullptr || ports[1] == nullptr || jack_set_process_callback(client, Process, nullptr) != 0 ||
      jack_activate(client) != 0) {
    std::fprintf(stderr, "the client's ports or callback could not be set up\n");
    jack_client_close(client);
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  jack_client_close(client);
  return 0;
}
