#include "output/JackHost.h"

#include <jack/jack.h>
#include <jack/statistics.h>
#include <jack/thread.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "core/Logger.h"
#include "output/OutputStage.h"
#include "platform/Aligned.h"
#include "platform/CrashGuard.h"
#include "platform/FaultRestart.h"

namespace {

// Channels a stream may have per side: the callback keeps its port buffers
// in fixed arrays (it never allocates).
constexpr int kMaxChannels = 64;

// The name clients of this program take, as the audio library named its
// own; set before any stream opens, and kept for the rest of the run.
std::atomic<const char*> clientName{"PortAudio"};

const char* ClientName() { return clientName.load(); }

// The frames the server's count went on by before the cycle whose first
// block is in the sample callback now (process thread), beyond those the
// cycle before it asked for.
thread_local uint32_t cycleSkippedFrames = 0;
// The ports' buffers of the block in the sample callback now, for a stream
// of two output channels, and whether the callback filled them itself.
thread_local float* const* cycleChannels = nullptr;
thread_local bool cycleChannelsFilled = false;

// Whether a JACK client name is one of this program's own stream clients
// (the server adds "-01", "-02" ... to a name in use).
bool IsOwnClient(const std::string& client) {
  const std::string own = ClientName();
  if (client == own) return true;
  if (client.size() <= own.size() + 1 || client.compare(0, own.size(), own) != 0 || client[own.size()] != '-') {
    return false;
  }
  return std::all_of(client.begin() + static_cast<std::ptrdiff_t>(own.size() + 1), client.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// JACK's client library guards the registry of servers it keeps in shared
// memory with a System V semaphore (the key is the library's own), taken
// with an undo that the kernel applies when the process ends, not when it
// runs another image. A run of this program that faulted while a thread of
// it held the lock, and started again in place, left it taken: this run's
// first client, every other JACK client on the machine and the server itself
// then wait for it for ever. Before this image's first call into the library
// no thread of it can hold the lock, so a lock whose last taker is this
// process is that run's: it is given back, and the undo with it.
void GiveBackTheRegistryLockOfTheRunBefore() {
  constexpr key_t kRegistryKey = 0x282929;
  const int id = ::semget(kRegistryKey, 0, 0);
  if (id < 0) return;
  // Only its holder can free a lock: one taken by another process reads
  // that process as the last taker, whatever happens between the two.
  if (::semctl(id, 0, GETVAL) != 0 || ::semctl(id, 0, GETPID) != ::getpid()) return;
  sembuf give{};
  give.sem_num = 0;
  give.sem_op = 1;
  give.sem_flg = SEM_UNDO;
  if (::semop(id, &give, 1) == 0) {
    Penwick::Log(Penwick::kLogWarning, "JACK's registry lock, held since the fault of the run before, is given back");
  }
}

// Every thread JACK's client library starts in this process (the process
// thread, the thread that waits for the server's notices, the one that
// writes its messages) begins as the program's own threads do: with an
// alternate signal stack, so that a fault there, its stack's too, is reported
// and the program starts again, and a name for the report. Code of the
// program that the library calls on it later (the sample callback, the
// server's end) names it more closely.
constexpr char kLibraryThreadActivity[] = "JACK client library";

struct LibraryThreadStart {
  void* (*function)(void*);
  void* argument;
  std::size_t committableStack;
  sem_t stackReady;
};

// One of these threads runs the sample callback, whose rare paths (the
// first audio loss of a stream formats its message there) reach deeper
// into its stack than its every cycle: its first cycle commits the stack
// below it, as far down as those paths go with room to spare, and no later
// cycle stops for a fault there. At most a quarter of a stack the library
// sizes itself (the default, from the system's limit, is megabytes).
constexpr std::size_t kCommittedStack = 64 * 1024;
// The thread that creates one commits that much and the library's frames
// above the callback before the thread runs: its pages are counted to the
// creator, and the first cycle's commit finds them all there (a new sound
// server's callback thread faults none of them at its first cycle).
constexpr std::size_t kStackAboveTheCallback = 64 * 1024;
thread_local std::size_t committableStack = 0;
thread_local bool stackCommitted = false;

void* RunLibraryThread(void* start) {
  auto* given = static_cast<LibraryThreadStart*>(start);
  while (::sem_wait(&given->stackReady) != 0 && errno == EINTR) {
  }
  const LibraryThreadStart s{given->function, given->argument, given->committableStack, {}};
  ::sem_destroy(&given->stackReady);
  delete given;
  platform::ThreadActivity activity(kLibraryThreadActivity);
  committableStack = s.committableStack;
  return s.function(s.argument);
}

int CreateLibraryThread(pthread_t* thread, const pthread_attr_t* attributes, void* (*function)(void*), void* argument) {
  std::size_t stackSize = 0;
  if (attributes != nullptr && ::pthread_attr_getstacksize(attributes, &stackSize) == 0 && stackSize != 0) {
    stackSize = std::min(kCommittedStack, stackSize / 4);
  } else {
    stackSize = kCommittedStack;
  }
  auto* start = new (std::nothrow) LibraryThreadStart{function, argument, stackSize, {}};
  if (start == nullptr) return ENOMEM;
  if (::sem_init(&start->stackReady, 0, 0) != 0) {
    delete start;
    return EAGAIN;
  }
  const int error = ::pthread_create(thread, attributes, &RunLibraryThread, start);
  if (error != 0) {
    ::sem_destroy(&start->stackReady);
    delete start;
    return error;
  }
  // The stack is the library's thread's own (the library joins it, and the
  // system frees it with the thread): only its pages are committed here.
  platform::CommitThreadStack(*thread, stackSize + kStackAboveTheCallback);
  ::sem_post(&start->stackReady);
  return 0;
}

// The ports of one client (device) of the server, in the server's order.
struct ClientPorts {
  std::string client;
  std::vector<std::string> inputs;   // ports that take sound (the device's outputs)
  std::vector<std::string> outputs;  // ports that give sound (the device's inputs)
  double inputLatency = 0.0;         // seconds
  double outputLatency = 0.0;
};

std::vector<ClientPorts> ListClients(jack_client_t* client, double rate) {
  std::vector<ClientPorts> clients;
  const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, 0);
  for (int i = 0; ports != nullptr && ports[i] != nullptr; ++i) {
    const std::string name = ports[i];
    const size_t colon = name.find(':');
    if (colon == std::string::npos) continue;
    const std::string owner = name.substr(0, colon);
    jack_port_t* port = jack_port_by_name(client, ports[i]);
    if (port == nullptr) continue;
    auto it = std::find_if(clients.begin(), clients.end(), [&](const ClientPorts& c) { return c.client == owner; });
    if (it == clients.end()) {
      clients.push_back(ClientPorts{owner, {}, {}, 0.0, 0.0});
      it = clients.end() - 1;
    }
    const int flags = jack_port_flags(port);
    jack_latency_range_t range{};
    if ((flags & JackPortIsInput) != 0) {
      if (it->inputs.empty() && rate > 0.0) {
        jack_port_get_latency_range(port, JackPlaybackLatency, &range);
        it->outputLatency = range.max / rate;
      }
      it->inputs.push_back(name);
    } else if ((flags & JackPortIsOutput) != 0) {
      if (it->outputs.empty() && rate > 0.0) {
        jack_port_get_latency_range(port, JackCaptureLatency, &range);
        it->inputLatency = range.max / rate;
      }
      it->outputs.push_back(name);
    }
  }
  if (ports != nullptr) jack_free(ports);
  return clients;
}

}  // namespace

// The one thread that makes JACK's calls, so that a call that hangs on a
// server that does not answer holds nobody but itself.
struct JackHost::Caller : std::enable_shared_from_this<JackHost::Caller> {
  struct Job {
    std::function<void()> work;
    std::function<void()> cleanup;  // after work that nobody waited for to its end
    enum State { kQueued, kRunning, kDone, kAbandoned } state = kQueued;
    bool mustRun = false;  // a close: runs whoever waits
    const char* what = "";
  };

  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable finished;
  std::deque<std::shared_ptr<Job>> queue;
  bool hanging = false;  // the running job outlived its wait
  std::chrono::steady_clock::time_point hangingSince{};
  // The thread's switches when it was last seen to move, and when.
  pid_t threadId = 0;
  uint64_t lastSwitches = 0;
  std::chrono::steady_clock::time_point lastMoved{};
  bool threadStarted = false;
  bool ending = false;
  std::atomic<uint64_t> abandoned{0};

  // False when the thread cannot be started (the calls then fail).
  bool EnsureThread() {
    if (threadStarted) return true;
    try {
      // Detached: it may be inside a call that never returns; it holds the
      // caller itself.
      std::thread([self = shared_from_this()] {
        platform::ThreadActivity activity("JACK server calls");
        self->Run();
      }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    threadStarted = true;
    return true;
  }

  void Run() {
    std::unique_lock lock(mutex);
    threadId = static_cast<pid_t>(::syscall(SYS_gettid));
    for (;;) {
      wake.wait(lock, [&] { return !queue.empty() || ending; });
      if (queue.empty()) return;
      std::shared_ptr<Job> job = queue.front();
      queue.pop_front();
      job->state = Job::kRunning;
      lock.unlock();
      job->work();
      lock.lock();
      if (job->state == Job::kAbandoned) {
        hanging = false;
        if (job->cleanup) {
          lock.unlock();
          job->cleanup();
          lock.lock();
        }
      } else {
        job->state = Job::kDone;
      }
      finished.notify_all();
    }
  }

  // Runs the work on the caller's thread and waits for it at most the
  // seconds. False when it did not run to its end in that time: a job that
  // had not begun never runs (unless it must), one that had begun is
  // abandoned and its cleanup runs after it. While an abandoned job hangs,
  // a job that need not run fails at once.
  bool Call(const char* what, std::function<void()> work, std::function<void()> cleanup, double seconds,
            bool mustRun = false) {
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    job->cleanup = std::move(cleanup);
    job->mustRun = mustRun;
    job->what = what;
    std::unique_lock lock(mutex);
    if (hanging && !mustRun) {
      const bool long_ = Stuck();
      lock.unlock();
      if (long_ && MayStartAgainInPlace()) StartAgainInPlace(what);
      return false;
    }
    if (!EnsureThread()) return false;
    queue.push_back(job);
    wake.notify_all();
    const auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    const auto deadline = std::chrono::steady_clock::now() + wait;
    if (finished.wait_until(lock, deadline, [&] { return job->state == Job::kDone; })) return true;
    if (job->state == Job::kQueued) {
      if (!mustRun) std::erase(queue, job);
      return false;
    }
    job->state = Job::kAbandoned;
    hanging = true;
    hangingSince = std::chrono::steady_clock::now();
    lastMoved = hangingSince;
    lastSwitches = ThreadSwitches(threadId);
    abandoned.fetch_add(1);
    lock.unlock();
    Penwick::Log(Penwick::kLogCritical,
                 "The JACK server did not answer within {:.1f} s ({}): the call is left to finish on its own", seconds,
                 what);
    if (!platform::RestartInPlaceEnabled()) return false;
    lock.lock();
    if (!finished.wait_for(lock, Seconds(kHungRestartSeconds), [&] { return !hanging; }) && Stuck()) {
      lock.unlock();
      if (MayStartAgainInPlace()) StartAgainInPlace(what);
    }
    return false;
  }

  static std::chrono::steady_clock::duration Seconds(double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  }

  // Whether the hanging call is taken for one that never returns (mutex
  // held). On a loaded machine a close or open takes seconds and returns:
  // each of its round trips to a server starved of the processor waits, and
  // the thread is switched out and in again. A call that never returns
  // waits once, for good, and its thread does not move. So the call is
  // stuck when its thread has made no switch for the grace; one that keeps
  // moving without returning is stuck all the same once it was left long ago.
  bool Stuck() {
    const auto now = std::chrono::steady_clock::now();
    const uint64_t switches = ThreadSwitches(threadId);
    if (switches != lastSwitches) {
      lastSwitches = switches;
      lastMoved = now;
    }
    return now - lastMoved >= Seconds(kHungRestartSeconds) || now - hangingSince >= Seconds(kHungRestartMovingSeconds);
  }

  // The times the thread was switched out, by its own wait or by the
  // scheduler, as the system counts them; 0 where it cannot be read (the
  // call then counts as not moving).
  static uint64_t ThreadSwitches(pid_t thread) {
    std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
    uint64_t total = 0;
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:")) {
        total += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
      }
    }
    return total;
  }

  // Where the program may start again in place, its run is old enough, and
  // the server runs: a call on a stopped server returns when the server goes
  // on or ends, and starting again meanwhile would only cost the stream.
  static bool MayStartAgainInPlace() {
    if (!platform::RestartInPlaceEnabled()) return false;
    // The run's start is on the steady clock.
    const long long now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    if (static_cast<double>(now - platform::RunStartNs()) / 1e9 < kHungRestartLeastRunSeconds) return false;
    return ServerRuns();
  }

  // Whether a server of the name this process's clients open on listens and
  // its process is not stopped; asked of the system, not of the client
  // library, which the hung call holds. The server's socket is where JACK
  // keeps it ("jack_<server>_<user id>_0" in /dev/shm); the kernel tells who
  // listens on it.
  static bool ServerRuns() {
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    const std::string path = std::string("/dev/shm/jack_") + (name != nullptr && name[0] != '\0' ? name : "default") +
                             "_" + std::to_string(::getuid()) + "_0";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ucred peer{};
    socklen_t length = sizeof peer;
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                           ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.pid > 0;
    ::close(fd);
    if (!connected) return false;
    // The state follows the name, which ends with ')'.
    std::ifstream stat("/proc/" + std::to_string(peer.pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t end = text.rfind(')');
    if (end == std::string::npos || end + 2 >= text.size()) return false;
    const char state = text[end + 2];
    return state != 'T' && state != 't';
  }

  // A call that has not returned holds JACK's client library: the library
  // opens and closes its clients under one lock of its own for the whole
  // process, so a client opened on a fresh thread, on a server that answers,
  // waits behind the hung one as long as that hangs (measured: a second
  // thread's open on a running server did not return in 8 s while the first
  // waited on a stopped one). A call on a server that was stopped, or that
  // ended, returns when it goes on or ends; one caught in the server's end
  // or start may never return, and the card would then never come back. So
  // the program starts again in place, as after a fault: the new image has
  // nothing of the old library, its descriptors, threads or locks. Not
  // while the server is stopped (the call returns when it goes on or ends),
  // nor in a run that has not played for long.
  static void StartAgainInPlace(const char* what) {
    Penwick::Log(Penwick::kLogCritical,
                 "The JACK server call ({}) has not returned: JACK's client library cannot be used again in this run, "
                 "the program starts again in place",
                 what);
    if (Penwick::Logger* logger = Penwick::DefaultLogger()) logger->FlushForCrash(1000);
    platform::RestartInPlace(platform::kRestartBecauseSoundServerCall);
  }

  void End() {
    std::lock_guard lock(mutex);
    ending = true;
    wake.notify_all();
  }
};

struct JackHost::Stream {
  enum State { kOpen, kRunning, kStopped, kGone };

  jack_client_t* client = nullptr;
  std::vector<jack_port_t*> inPorts;
  std::vector<jack_port_t*> outPorts;
  std::vector<std::string> sources;  // the device's ports that feed the inputs
  std::vector<std::string> targets;  // the device's ports the outputs feed
  int inChannels = 0;
  int outChannels = 0;
  double sampleRate = 0.0;
  double inputLatency = 0.0;
  double outputLatency = 0.0;
  std::atomic<bool> activated{false};
  PaStreamCallback* callback = nullptr;
  void* userData = nullptr;
  std::atomic<PaStreamFinishedCallback*> finished{nullptr};
  std::atomic<int> state{kOpen};
  std::atomic<bool> inCallback{false};
  std::atomic<bool> finishedSent{false};
  // Interleaved blocks for the sample callback, made at the open.
  std::vector<float> inBlock;
  std::vector<float> outBlock;
  size_t blockFrames = 0;
  // The server's frame time, counted on past 32 bits (process thread).
  uint32_t lastFrameTime = 0;
  uint64_t frames = 0;
  bool timeStarted = false;
  // An xrun the server told of since the last cycle (its notice thread),
  // and where the last cycle began and how long it was (process thread):
  // a cycle that begins later than the last one ended follows cycles the
  // server skipped.
  std::atomic<bool> xrun{false};
  uint32_t lastCycleStart = 0;
  uint32_t lastCycleFrames = 0;
  bool cycleSeen = false;
  // The delay the server recorded for its latest xrun, as the last cycle
  // read it, and the cycles left in which a notice is the one of an xrun
  // told of by its record (process thread).
  static constexpr int kNoticeCycles = 3;
  float lastDelayed = 0.0f;
  bool delaySeen = false;
  bool recordUntold = false;  // the last cycle, a late one, saw a new record and no notice of it
  int64_t lastCycleUs = 0;     // when the last cycle began, on the server's clock
  int noticeOwed = 0;

  void SendFinished() {
    if (finishedSent.exchange(true)) return;
    if (PaStreamFinishedCallback* f = finished.load()) f(userData);
  }

  static int Process(jack_nframes_t count, void* self) { return static_cast<Stream*>(self)->Cycle(count); }

  int Cycle(jack_nframes_t count) {
    if (!stackCommitted) {
      stackCommitted = true;
      platform::TouchStack(committableStack);
    }
    float* out[kMaxChannels];
    const float* in[kMaxChannels];
    for (int c = 0; c < outChannels; ++c) out[c] = static_cast<float*>(jack_port_get_buffer(outPorts[c], count));
    for (int c = 0; c < inChannels; ++c) {
      in[c] = static_cast<const float*>(jack_port_get_buffer(inPorts[c], count));
    }
    // An xrun or skipped cycles: the card's sound had a gap, which the
    // callback hears of as the audio library's other hosts tell it (the
    // library's own JACK host did so for xruns). Looked at in every cycle,
    // so that one while the stream is stopped is no gap of its sound.
    PaStreamCallbackFlags status = 0;
    const uint32_t cycleStart = jack_last_frame_time(client);
    const bool skipped = cycleSeen && cycleStart - lastCycleStart > lastCycleFrames;
    uint32_t skippedFrames = skipped ? cycleStart - lastCycleStart - lastCycleFrames : 0;
    // The server records an xrun's delay in the state it shares with its
    // clients before its notice goes out to their notice threads. A server
    // stopped for longer than a period runs a late cycle, the cycle it owes
    // at once after it, and then a period on; its notice came with the cycle
    // after the owed one at 6 of 22 such stops on the dummy card (4096
    // frames), when both had played as if the card had missed nothing. The
    // record, read each cycle, is there with the late cycle or the owed one.
    // Seen with a late cycle, its word goes with the next: a late cycle a
    // period behind tells nothing of whether the card missed that period or
    // the server only stood still and owes it at once (told with the late
    // cycle, such a period was skipped where the card missed none, the
    // programme 20.7 ms early for good), and the next one tells. The notices
    // that follow a record are the same xrun's.
    const int64_t nowUs = static_cast<int64_t>(jack_get_time());
    const bool lateCycle =
        cycleSeen && static_cast<double>(nowUs - lastCycleUs) > 1.5e6 * static_cast<double>(lastCycleFrames) / sampleRate;
    lastCycleUs = nowUs;
    // The delay alone read two xruns of the same delay as one: the dummy
    // server's come in whole microseconds, some 20-40 of them, and one stop
    // in about ten had the last one's, its word a cycle late. The server's
    // largest delay since a reset is set at each xrun too: taken and reset
    // every cycle, it tells each of them.
    const float delayed = jack_get_xrun_delayed_usecs(client);
    const float worst = jack_get_max_delayed_usecs(client);
    if (worst > 0.0f) jack_reset_max_delayed_usecs(client);
    const bool recorded = delaySeen && (delayed != lastDelayed || worst > 0.0f);
    lastDelayed = delayed;
    delaySeen = true;
    bool noticed = xrun.exchange(false);
    if (noticeOwed > 0) {
      --noticeOwed;
      noticed = false;
    }
    bool fromRecord = std::exchange(recordUntold, false);
    if (recorded) {
      noticeOwed = kNoticeCycles;
      if (!noticed) (lateCycle ? recordUntold : fromRecord) = true;
    }
    if (noticed || fromRecord || skipped) {
      if (outChannels > 0) status |= paOutputUnderflow;
      if (inChannels > 0) status |= paInputOverflow;
    }
    cycleSeen = true;
    lastCycleStart = cycleStart;
    lastCycleFrames = count;
    // Stop looks at this flag after it changed the state: the sample
    // callback is never reached once Stop has returned.
    inCallback.store(true);
    if (state.load() != kRunning) {
      for (int c = 0; c < outChannels; ++c) std::fill(out[c], out[c] + count, 0.0f);
      inCallback.store(false);
      return 0;
    }
    const uint32_t now = jack_frame_time(client);
    if (!timeStarted) {
      timeStarted = true;
      lastFrameTime = now;
    }
    frames += static_cast<uint32_t>(now - lastFrameTime);
    lastFrameTime = now;
    PaStreamCallbackTimeInfo time{};
    time.currentTime = static_cast<double>(frames) / sampleRate;
    time.inputBufferAdcTime = time.currentTime - inputLatency;
    time.outputBufferDacTime = time.currentTime + outputLatency;
    jack_nframes_t done = 0;
    int result = paContinue;
    while (done < count && result == paContinue) {
      const jack_nframes_t n = std::min<jack_nframes_t>(count - done, static_cast<jack_nframes_t>(blockFrames));
      // One channel is its own interleaved block.
      const float* input = nullptr;
      if (inChannels == 1) {
        input = in[0] + done;
      } else if (inChannels > 1) {
        for (jack_nframes_t f = 0; f < n; ++f)
          for (int c = 0; c < inChannels; ++c) inBlock[f * inChannels + c] = in[c][done + f];
        input = inBlock.data();
      }
      float* output = nullptr;
      if (outChannels == 1) {
        output = out[0] + done;
      } else if (outChannels > 1) {
        output = outBlock.data();
      }
      cycleSkippedFrames = skippedFrames;
      float* const ports[2] = {outChannels == 2 ? out[0] + done : nullptr, outChannels == 2 ? out[1] + done : nullptr};
      cycleChannels = outChannels == 2 ? ports : nullptr;
      cycleChannelsFilled = false;
      result = callback(input, output, n, &time, status, userData);
      cycleChannels = nullptr;
      cycleSkippedFrames = 0;
      skippedFrames = 0;
      status = 0;  // told once, with the cycle's first block
      if (outChannels == 2) {
        // The usual card of two: its ports taken apart with a stride the
        // compiler knows, unless the callback wrote them itself.
        if (!cycleChannelsFilled) output::SplitPair(outBlock.data(), ports[0], ports[1], n);
      } else if (outChannels > 1) {
        for (jack_nframes_t f = 0; f < n; ++f)
          for (int c = 0; c < outChannels; ++c) out[c][done + f] = outBlock[f * outChannels + c];
      }
      done += n;
      time.currentTime += n / sampleRate;
      time.inputBufferAdcTime += n / sampleRate;
      time.outputBufferDacTime += n / sampleRate;
    }
    for (int c = 0; c < outChannels; ++c) std::fill(out[c] + done, out[c] + count, 0.0f);
    inCallback.store(false);
    if (result != paContinue) {
      // The callback ended the stream (complete or abort): it is finished.
      int running = kRunning;
      state.compare_exchange_strong(running, kStopped);
      SendFinished();
    }
    return 0;
  }

  // The server's notice of an xrun anywhere in its graph: the card's output
  // had a gap.
  static int XRun(void* self) {
    platform::AdoptLibraryThread("JACK server notices");
    static_cast<Stream*>(self)->xrun.store(true);
    return 0;
  }

  // The server ended, or dropped this client.
  static void ServerEnded(jack_status_t, const char*, void* self) {
    platform::AdoptLibraryThread("JACK server notices");
    auto* s = static_cast<Stream*>(self);
    s->state.store(kGone);
    s->SendFinished();
  }

  // Ends the callbacks (no JACK call); the finished callback follows.
  void Stop() {
    int running = kRunning;
    state.compare_exchange_strong(running, kStopped);
    // A cycle inside the sample callback ends first (a callback is short;
    // a stopped server never finishes one, and then it is not waited for).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (inCallback.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    SendFinished();
  }
};

void JackHost::SetClientName(const char* name) {
  if (name != nullptr && name[0] != '\0') clientName.store(name);
}

const char* JackHost::GetClientName() { return ClientName(); }

uint32_t JackHost::CycleSkippedFrames() { return cycleSkippedFrames; }

float* const* JackHost::CycleChannels() { return cycleChannels; }

void JackHost::NoteCycleChannelsFilled() { cycleChannelsFilled = true; }

void JackHost::NameClientFromEnvironment() { SetClientName(std::getenv(kTestClientVariable)); }

JackHost::JackHost(double callSeconds) : callSeconds_(callSeconds), caller_(std::make_shared<Caller>()) {
  // Before the library's first client, which starts its threads.
  jack_set_thread_creator(&CreateLibraryThread);
}

JackHost::~JackHost() {
  while (!streams_.empty()) CloseStream(streams_.back().get());
  caller_->End();
}

uint64_t JackHost::AbandonedCalls() const { return caller_->abandoned.load(); }

void JackHost::Initialize(PaHostApiIndex hostApiIndex, PaDeviceIndex firstDevice) {
  // A start within a start (the library stays up for the cards that play)
  // lists the server's devices anew all the same: the streams of this host
  // are clients of their own and keep playing, and a server that came since
  // is found without interrupting any card.
  static std::once_flag registryChecked;
  std::call_once(registryChecked, GiveBackTheRegistryLockOfTheRunBefore);
  if (starts_++ == 0) {
    hostApiIndex_ = hostApiIndex;
    firstDevice_ = firstDevice;
  }
  List();
}

void JackHost::List() {
  struct Listing {
    bool answered = false;
    double rate = 0.0;
    std::vector<ClientPorts> clients;
  };
  auto listing = std::make_shared<Listing>();
  const bool done = caller_->Call(
      "listing the devices",
      [listing] {
        jack_status_t status{};
        jack_client_t* client = jack_client_open(ClientName(), JackNoStartServer, &status);
        if (client == nullptr) return;
        listing->answered = true;
        listing->rate = jack_get_sample_rate(client);
        listing->clients = ListClients(client, listing->rate);
        jack_client_close(client);
      },
      {}, callSeconds_);
  devices_.clear();
  listed_ = done && listing->answered;
  if (!listed_) return;
  sampleRate_ = listing->rate;
  for (const ClientPorts& c : listing->clients) {
    if (IsOwnClient(c.client) || (c.inputs.empty() && c.outputs.empty())) continue;
    auto d = std::make_unique<Device>();
    d->name = c.client;
    PaDeviceInfo& info = d->info;
    info.structVersion = 2;
    info.hostApi = hostApiIndex_;
    info.maxInputChannels = static_cast<int>(std::min<size_t>(c.outputs.size(), kMaxChannels));
    info.maxOutputChannels = static_cast<int>(std::min<size_t>(c.inputs.size(), kMaxChannels));
    info.defaultLowInputLatency = info.defaultHighInputLatency = c.inputLatency;
    info.defaultLowOutputLatency = info.defaultHighOutputLatency = c.outputLatency;
    info.defaultSampleRate = sampleRate_;
    devices_.push_back(std::move(d));
  }
  // Names are kept by the records: taken once the list stands still.
  for (auto& d : devices_) d->info.name = d->name.c_str();
  hostApi_ = PaHostApiInfo{};
  hostApi_.structVersion = 1;
  hostApi_.type = paJACK;
  hostApi_.name = kHostApiName;
  hostApi_.deviceCount = DeviceCount();
  hostApi_.defaultInputDevice = DefaultInputDevice();
  hostApi_.defaultOutputDevice = DefaultOutputDevice();
}

void JackHost::Terminate() {
  if (starts_ == 0 || --starts_ > 0) return;
  while (!streams_.empty()) CloseStream(streams_.back().get());
  devices_.clear();
  listed_ = false;
  hostApiIndex_ = -1;
}

const PaHostApiInfo* JackHost::HostApiInfo() const { return listed_ ? &hostApi_ : nullptr; }

bool JackHost::IsDevice(PaDeviceIndex device) const { return DeviceOf(device) != nullptr; }

const JackHost::Device* JackHost::DeviceOf(PaDeviceIndex device) const {
  if (!listed_ || device < firstDevice_ || device - firstDevice_ >= DeviceCount()) return nullptr;
  return devices_[static_cast<size_t>(device - firstDevice_)].get();
}

const PaDeviceInfo* JackHost::DeviceInfo(PaDeviceIndex device) const {
  const Device* d = DeviceOf(device);
  return d != nullptr ? &d->info : nullptr;
}

PaDeviceIndex JackHost::DefaultInputDevice() const {
  for (int i = 0; i < DeviceCount(); ++i)
    if (devices_[static_cast<size_t>(i)]->info.maxInputChannels > 0) return firstDevice_ + i;
  return paNoDevice;
}

PaDeviceIndex JackHost::DefaultOutputDevice() const {
  for (int i = 0; i < DeviceCount(); ++i)
    if (devices_[static_cast<size_t>(i)]->info.maxOutputChannels > 0) return firstDevice_ + i;
  return paNoDevice;
}

bool JackHost::Owns(PaStream* stream) const {
  return std::any_of(streams_.begin(), streams_.end(), [&](const auto& s) { return s.get() == stream; });
}

PaError JackHost::IsFormatSupported(const PaStreamParameters* input, const PaStreamParameters* output,
                                    double sampleRate) const {
  for (const PaStreamParameters* p : {input, output}) {
    if (p == nullptr) continue;
    const Device* d = DeviceOf(p->device);
    if (d == nullptr) return paInvalidDevice;
    const int most = p == input ? d->info.maxInputChannels : d->info.maxOutputChannels;
    if (p->channelCount <= 0 || p->channelCount > most) return paInvalidChannelCount;
    if (p->sampleFormat != paFloat32) return paSampleFormatNotSupported;
  }
  if (input != nullptr && output != nullptr && input->device != output->device) return paBadIODeviceCombination;
  if (sampleRate != sampleRate_) return paInvalidSampleRate;
  return paNoError;
}

PaError JackHost::OpenStream(PaStream** stream, const PaStreamParameters* input, const PaStreamParameters* output,
                             double sampleRate, unsigned long framesPerBuffer, PaStreamCallback* callback,
                             void* userData) {
  if (stream == nullptr || callback == nullptr || (input == nullptr && output == nullptr)) return paBadStreamPtr;
  *stream = nullptr;
  const PaError format = IsFormatSupported(input, output, sampleRate);
  if (format != paNoError) return format;
  const Device* device = DeviceOf(input != nullptr ? input->device : output->device);
  auto s = std::make_shared<Stream>();
  s->inChannels = input != nullptr ? input->channelCount : 0;
  s->outChannels = output != nullptr ? output->channelCount : 0;
  s->callback = callback;
  s->userData = userData;
  auto result = std::make_shared<PaError>(paDeviceUnavailable);
  const std::string deviceName = device->name;
  const bool done = caller_->Call(
      "opening a stream",
      [s, result, deviceName, sampleRate, framesPerBuffer] {
        jack_status_t status{};
        s->client = jack_client_open(ClientName(), JackNoStartServer, &status);
        if (s->client == nullptr) return;  // no server: the device is unavailable
        const auto fail = [&](PaError e) {
          *result = e;
          jack_client_close(s->client);
          s->client = nullptr;
        };
        s->sampleRate = jack_get_sample_rate(s->client);
        if (s->sampleRate != sampleRate) return fail(paInvalidSampleRate);
        for (const ClientPorts& c : ListClients(s->client, s->sampleRate)) {
          if (c.client != deviceName) continue;
          s->targets = c.inputs;
          s->sources = c.outputs;
          s->inputLatency = c.inputLatency;
          s->outputLatency = c.outputLatency;
        }
        if (s->targets.size() < static_cast<size_t>(s->outChannels) ||
            s->sources.size() < static_cast<size_t>(s->inChannels)) {
          // The device went with the server it was listed on.
          return fail(s->targets.empty() && s->sources.empty() ? paDeviceUnavailable : paInvalidChannelCount);
        }
        for (int c = 0; c < s->outChannels; ++c) {
          const std::string name = "out_" + std::to_string(c);
          s->outPorts.push_back(
              jack_port_register(s->client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
        }
        for (int c = 0; c < s->inChannels; ++c) {
          const std::string name = "in_" + std::to_string(c);
          s->inPorts.push_back(
              jack_port_register(s->client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
        }
        if (std::find(s->outPorts.begin(), s->outPorts.end(), nullptr) != s->outPorts.end() ||
            std::find(s->inPorts.begin(), s->inPorts.end(), nullptr) != s->inPorts.end()) {
          return fail(paInsufficientMemory);
        }
        // The blocks the sample callback sees: the frames asked for, else
        // the server's period (a longer period later is handed over in parts).
        const jack_nframes_t period = jack_get_buffer_size(s->client);
        s->blockFrames =
            framesPerBuffer != paFramesPerBufferUnspecified ? framesPerBuffer : std::max<jack_nframes_t>(period, 1);
        s->inBlock.assign(s->blockFrames * static_cast<size_t>(s->inChannels), 0.0f);
        s->outBlock.assign(s->blockFrames * static_cast<size_t>(s->outChannels), 0.0f);
        if (jack_set_process_callback(s->client, &Stream::Process, s.get()) != 0) return fail(paUnanticipatedHostError);
        if (jack_set_xrun_callback(s->client, &Stream::XRun, s.get()) != 0) return fail(paUnanticipatedHostError);
        jack_on_info_shutdown(s->client, &Stream::ServerEnded, s.get());
        *result = paNoError;
      },
      // Made after its opener stopped waiting: nobody will use it.
      [s] {
        if (s->client != nullptr) jack_client_close(s->client);
        s->client = nullptr;
      },
      callSeconds_);
  if (!done) return paTimedOut;
  if (*result != paNoError) return *result;
  streams_.push_back(s);
  *stream = s.get();
  return paNoError;
}

PaError JackHost::SetStreamFinishedCallback(PaStream* stream, PaStreamFinishedCallback* finished) {
  if (!Owns(stream)) return paBadStreamPtr;
  static_cast<Stream*>(stream)->finished.store(finished);
  return paNoError;
}

PaError JackHost::StartStream(PaStream* stream) {
  if (!Owns(stream)) return paBadStreamPtr;
  auto* s = static_cast<Stream*>(stream);
  if (s->state.load() == Stream::kRunning) return paStreamIsNotStopped;
  if (s->state.load() == Stream::kGone) return paDeviceUnavailable;
  s->finishedSent.store(false);
  s->state.store(Stream::kRunning);
  if (s->activated.load()) return paNoError;
  auto result = std::make_shared<PaError>(paNoError);
  const std::shared_ptr<Stream> keep =
      *std::find_if(streams_.begin(), streams_.end(), [&](const auto& k) { return k.get() == s; });
  const bool done = caller_->Call(
      "starting a stream",
      [keep, result] {
        if (jack_activate(keep->client) != 0) {
          *result = paDeviceUnavailable;
          return;
        }
        keep->activated.store(true);
        for (int c = 0; c < keep->outChannels; ++c) {
          if (jack_connect(keep->client, jack_port_name(keep->outPorts[c]), keep->targets[c].c_str()) != 0) {
            *result = paDeviceUnavailable;
          }
        }
        for (int c = 0; c < keep->inChannels; ++c) {
          if (jack_connect(keep->client, keep->sources[c].c_str(), jack_port_name(keep->inPorts[c])) != 0) {
            *result = paDeviceUnavailable;
          }
        }
      },
      {}, callSeconds_);
  const PaError e = done ? *result : paTimedOut;
  if (e != paNoError) {
    int running = Stream::kRunning;
    s->state.compare_exchange_strong(running, Stream::kStopped);
  }
  return e;
}

PaError JackHost::StopStream(PaStream* stream) {
  if (!Owns(stream)) return paBadStreamPtr;
  static_cast<Stream*>(stream)->Stop();
  return paNoError;
}

PaError JackHost::CloseStream(PaStream* stream) {
  const auto it = std::find_if(streams_.begin(), streams_.end(), [&](const auto& s) { return s.get() == stream; });
  if (it == streams_.end()) return paBadStreamPtr;
  std::shared_ptr<Stream> s = *it;
  streams_.erase(it);
  s->Stop();
  // The stream's record lives until its client is closed: the server's
  // threads reach it until then.
  caller_->Call(
      "closing a stream",
      [s] {
        if (s->client != nullptr) jack_client_close(s->client);
        s->client = nullptr;
      },
      {}, kCloseWaitSeconds, true);
  return paNoError;
}
