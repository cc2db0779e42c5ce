/*
 * Runs the audio backend's calls on one owner thread and lets other threads wait for the answers
 * with a time limit. A public method packs its arguments for Perform, which writes the single
 * request record, numbers it and wakes the owner thread; Run executes it and publishes that number
 * as completed. When the limit passes, a compare-exchange on requestState settles who disposes of
 * the result. The owner thread alone keeps the list of open streams, and starting the library anew
 * raises a generation that makes older streams stale. Requests made before Start are answered with
 * kPortaudioNotRunning.
 */
#include "output/PortaudioWrapper.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "core/SpinLock.h"
#include "core/TravoxInstanceConfig.h"
#include "core/TravoxStatus.h"
#include "core/WorkSignal.h"
#include "platform/Mutex.h"
#include "platform/Thread.h"
#include "platform/CrashGuard.h"

// The wrapper's own codes are unknown to the library and are handled first. Pa_GetErrorText works
// without a started library, so this can also describe a failed start.
const char* PortaudioErrorText(PaError code) {
  switch (code) {
    case kPortaudioNotRunning:
      return "Audio library owner thread is not running";
    case kPortaudioTimedOut:
      return "Audio library did not answer in time";
    default:
      return Pa_GetErrorText(code);
  }
}

// A device "USB Audio" of host API "ALSA" gives "USB Audio (ALSA)"; a null name counts as empty.
// FindDevice compares the whole text, so keys made in another format are no longer found.
std::string SoundDeviceKey(const PaDeviceInfo& device, const PaHostApiInfo& hostApi) {
  return fmt::format("{} ({})", device.name != nullptr ? device.name : "", hostApi.name != nullptr ? hostApi.name : "");
}

namespace portaudio_owner {

using Config = std::shared_ptr<TravoxInstanceConfig>;

// Takes the raw number, as RawRequest can pass any value. There is no default label, so kNone and
// unknown numbers both reach the last return.
const char* CommandName(int32_t command) {
  switch (static_cast<PortaudioCommand>(command)) {
    case PortaudioCommand::kGetDeviceInfo:
      return "Pa_GetDeviceInfo";
    case PortaudioCommand::kGetDeviceCount:
      return "Pa_GetDeviceCount";
    case PortaudioCommand::kGetHostApiInfo:
      return "Pa_GetHostApiInfo";
    case PortaudioCommand::kOpenStream:
      return "Pa_OpenStream";
    case PortaudioCommand::kSetStreamFinishedCallback:
      return "Pa_SetStreamFinishedCallback";
    case PortaudioCommand::kStartStream:
      return "Pa_StartStream";
    case PortaudioCommand::kCloseStream:
      return "Pa_CloseStream";
    case PortaudioCommand::kStopStream:
      return "Pa_StopStream";
    case PortaudioCommand::kGetDefaultInputDevice:
      return "Pa_GetDefaultInputDevice";
    case PortaudioCommand::kGetDefaultOutputDevice:
      return "Pa_GetDefaultOutputDevice";
    case PortaudioCommand::kIsFormatSupported:
      return "Pa_IsFormatSupported";
    case PortaudioCommand::kReinitialize:
      return "re-initialisation";
    case PortaudioCommand::kNone:
      break;
  }
  return "no command";
}

// One initialisation of the library: made on construction, ended on
// destruction when it had succeeded.
class PortaudioInitializer {
 public:
  // A failed start does not throw: the object exists, remembers the failure and ends nothing
  // later. Without a config the failure goes unreported.
  PortaudioInitializer(PortaudioBackend& backend, const Config& config) : backend_(backend), config_(config) {
    const PaError e = backend_.Initialize();
    initialised_ = e == paNoError;
    if (initialised_ || !config_) return;
    const char* text = PortaudioErrorText(e);
    config_->messages.LogReplace(kKeyAudioLibraryFailed, kMessageSevere, kKeyAudioLibraryFailed,
                                 "Failed to initialize portaudio: {}", text);
    config_->logger.Log(Penwick::kLogCritical, "Failed to initialize portaudio: {}", text);
    config_->messages.LogReplace(kKeyAudioDevicesUnlisted, kMessageWarning, kKeyAudioDevicesUnlisted,
                                 "Cannot list audio devices...");
    config_->logger.Log(Penwick::kLogWarning, "Cannot list audio devices...");
  }
  // Terminate must balance a successful Initialize. An extra one would take away a start that
  // another initializer still counts on.
  ~PortaudioInitializer() {
    if (!initialised_) return;
    const PaError e = backend_.Terminate();
    if (e != paNoError && config_) {
      config_->logger.Log(Penwick::kLogError, "Failed to terminate portaudio: {}", PortaudioErrorText(e));
    }
  }
  // A copy would end the same start twice.
  PortaudioInitializer(const PortaudioInitializer&) = delete;
  PortaudioInitializer& operator=(const PortaudioInitializer&) = delete;

 private:
  PortaudioBackend& backend_;
  Config config_;
  bool initialised_ = false;
};

// What a requester hands over; the owner thread reads it after its wake-up.
struct Arguments {
  // The device or host API number, for the queries that take one.
  int32_t integer = 0;
  PaStream** streamOut = nullptr;
  const PaStreamParameters* input = nullptr;
  const PaStreamParameters* output = nullptr;
  double sampleRate = 0.0;
  unsigned long framesPerBuffer = 0;
  PaStreamFlags flags = 0;
  PaStreamCallback* callback = nullptr;
  PaStreamFinishedCallback* finished = nullptr;
  // The stream for stream commands, but the callback's user data for an open. Code that treats it
  // as a stream must check the command first.
  void* streamOrUserData = nullptr;
  uint64_t generation = kAnyGeneration;  // stream commands: the stream's
  uint64_t* generationOut = nullptr;     // open: receives the stream's
  bool interruptOthers = false;          // re-initialisation
};

// Two levels of result: status says whether the owner thread answered at all, and pointer and
// integer, the library's own answer, mean something only when it is paNoError.
struct Answer {
  PaError status = paNoError;  // paNoError, or the wrapper's own code
  const void* pointer = nullptr;
  PaError integer = 0;
};

// The steady clock does not jump when the system time is set, so differences are true durations.
int64_t SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// These two count as done when the stream is already gone; see Execute.
bool ClosesOrStops(int32_t cmd) {
  return cmd == int32_t(PortaudioCommand::kCloseStream) || cmd == int32_t(PortaudioCommand::kStopStream);
}

// A range test: the four stream commands need neighbouring values in PortaudioCommand, from
// kSetStreamFinishedCallback to kStopStream. kOpenStream has to stay outside, because its
// streamOrUserData is not a stream.
bool IsStreamCommand(int32_t cmd) {
  return cmd >= int32_t(PortaudioCommand::kSetStreamFinishedCallback) && cmd <= int32_t(PortaudioCommand::kStopStream);
}

}  // namespace portaudio_owner

// Shared by the wrapper and the owner thread, so it stays alive for a thread that Shutdown had to
// leave behind.
struct PortaudioWrapper::Core {
  Core(PortaudioBackend& b, double timeout) : backend(b), requestTimeoutSeconds(timeout) {}

  // Only a reference: the backend must outlive the owner thread, even a detached one.
  PortaudioBackend& backend;
  const double requestTimeoutSeconds;
  std::atomic<bool> running{false};
  // Never cleared, so a wrapper can be started once and not again after Shutdown.
  std::atomic<bool> threadStarted{false};
  std::atomic<bool> loopEnded{false};  // the owner thread takes no more requests
  std::atomic<bool> finished{false};   // the owner thread has ended the library and returns
  WorkSignal requestSignal;
  WorkSignal replySignal;
  // Timed, so that waiting for a turn counts against the requester's limit too.
  platform::TimedMutex callerMutex;
  Penwick::SharedSlot<TravoxInstanceConfig> config;

  // The request record: written by the one requester that holds the caller
  // mutex while the owner thread is idle, read by the owner thread after its
  // wake-up; the answer is published through `completed`.
  int32_t command = 0;
  std::atomic<int32_t> argument{0};
  portaudio_owner::Arguments arguments;
  // The stream parameters of the request, the record's own: a requester that
  // gives up goes on with its memory while the late call may still read them.
  PaStreamParameters inputParameters{};
  PaStreamParameters outputParameters{};
  uint64_t serial = 0;
  const void* pointerResult = nullptr;
  PaError integerResult = 0;
  PaStream* openedStream = nullptr;  // the stream Pa_OpenStream made
  uint64_t openedGeneration = 0;

  // The device list's generation: rebuilds by re-initialisation so far.
  std::atomic<uint64_t> generation{0};
  // Shared by those who use the library's records, exclusive for a
  // re-initialisation (which ends the library and its records).
  platform::SharedTimedMutex records;
  // Streams the library holds open (owner thread only).
  std::vector<PaStream*> open;
  int64_t lastRebuildNs = 0;
  // False until the first rebuild, as lastRebuildNs holds no real time before that.
  bool rebuilt = false;
  int32_t lastDeviceCount = -1;  // at the last start again (said only when it changed)
  // The owner thread is idle when issued equals completed. issued changes only under the caller
  // mutex, which is why relaxed access is enough; completed carries the results across threads by
  // release and acquire.
  std::atomic<uint64_t> issued{0};
  std::atomic<uint64_t> completed{0};
  // Per request: 0 pending, 1 answered, 2 given up by its requester. Whoever
  // changes it from 0 decides who owns the answer (and a stream in it).
  std::atomic<int32_t> requestState{0};

  // Streams whose requester had to let go of them (its request on them was
  // refused or given up while the owner thread hung): the owner thread stops
  // and closes them as soon as it is free, so that no stream outlives the
  // object its callbacks reach.
  static constexpr int kDisposalSlots = 32;
  // Guards the two fields below: requesters add streams while the owner thread takes them out.
  std::mutex disposalMutex;
  PaStream* disposal[kDisposalSlots] = {};
  int disposalCount = 0;

  // Hang reports: one per stuck call.
  std::atomic<bool> hangReported{false};
  // Cleared by the next request that gets an answer, so a row of refusals is logged once.
  std::atomic<bool> busyReported{false};
  // The command being executed, kept apart from the record so that ReportBusy can name it from
  // another thread.
  std::atomic<int32_t> commandInCall{0};
  std::atomic<int64_t> callStartNs{0};

  portaudio_owner::Answer Perform(int32_t command, const portaudio_owner::Arguments& args);
  void Run();
  void Execute(std::unique_ptr<portaudio_owner::PortaudioInitializer>& current);
  // The library call of the request (owner thread).
  void Call(std::unique_ptr<portaudio_owner::PortaudioInitializer>& current, const portaudio_owner::Arguments& a,
            int32_t index);
  void ReportHang(int32_t cmd);
  void ReportBusy(int32_t cmd);
  void QueueDisposal(PaStream* stream);
  void DisposeQueued();
  bool IsOpen(PaStream* stream) const;
  void Forget(PaStream* stream);
  // Stops and closes a stream the library holds open (owner thread).
  void StopAndClose(PaStream* stream);
  void Reinitialise(std::unique_ptr<portaudio_owner::PortaudioInitializer>& current, bool interruptOthers);
  void DisposeAbandoned(int32_t cmd, const portaudio_owner::Arguments& args, PaError result);
};

void PortaudioWrapper::Core::ReportHang(int32_t cmd) {
  // The exchange lets only the first reporter through; Execute clears the flag once the late call
  // has returned.
  if (hangReported.exchange(true)) return;
  const portaudio_owner::Config c = config.load();
  if (!c) return;
  c->messages.Log(kMessageSevere, "Audio library call {} has not returned after {:.1f} seconds", portaudio_owner::CommandName(cmd),
                  requestTimeoutSeconds);
  c->logger.Log(Penwick::kLogCritical, "Audio library call {} has not returned after {:.1f} seconds",
                portaudio_owner::CommandName(cmd), requestTimeoutSeconds);
}

void PortaudioWrapper::Core::ReportBusy(int32_t cmd) {
  if (busyReported.exchange(true)) return;
  const portaudio_owner::Config c = config.load();
  if (!c) return;
  c->logger.Log(Penwick::kLogError, "Audio library is still inside {}; {} refused",
                portaudio_owner::CommandName(commandInCall.load()), portaudio_owner::CommandName(cmd));
}

// Carries one request to the owner thread and waits for its answer. Requesters take turns on the
// caller mutex and hold it until the results are copied out, so one record is enough. A failure of
// the hand-over is told in status; the library's own error arrives in integer.
portaudio_owner::Answer PortaudioWrapper::Core::Perform(int32_t cmd, const portaudio_owner::Arguments& args) {
  portaudio_owner::Answer answer;
  if (!running.load() || loopEnded.load()) {
    answer.status = kPortaudioNotRunning;
    return answer;
  }
  // A requester that is refused lets go of its stream, so the stream is queued for closing here.
  // After kPortaudioTimedOut on a stream command the caller must not use that stream again.
  const auto refuse = [&] {
    ReportBusy(cmd);
    if (portaudio_owner::IsStreamCommand(cmd)) QueueDisposal(args.streamOrUserData);
    answer.status = kPortaudioTimedOut;
    return answer;
  };
  // One deadline covers both waits: with a limit of 5 seconds, 2 spent waiting for the mutex leave
  // 3 for the call.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::nanoseconds(static_cast<int64_t>(requestTimeoutSeconds * 1e9));
  std::unique_lock<platform::TimedMutex> lock(callerMutex, std::defer_lock);
  if (!lock.try_lock_until(deadline)) return refuse();
  // Checked again because the thread may have ended while this requester waited for its turn.
  if (!running.load() || loopEnded.load()) {
    answer.status = kPortaudioNotRunning;
    return answer;
  }
  // The owner thread is still inside a call whose requester gave up: the
  // record is not ours to write.
  if (completed.load(std::memory_order_acquire) != issued.load(std::memory_order_relaxed)) return refuse();
  command = cmd;
  argument.exchange(args.integer);
  // The copied pointers still lead to the requester's memory, so the two parameter blocks are
  // copied as well and the pointers turned to the copies.
  arguments = args;
  if (args.input != nullptr) {
    inputParameters = *args.input;
    arguments.input = &inputParameters;
  }
  if (args.output != nullptr) {
    outputParameters = *args.output;
    arguments.output = &outputParameters;
  }
  // Keeps the stream of an earlier open from being mistaken for this request's result.
  openedStream = nullptr;
  // Must be pending before the owner thread is woken, as Execute expects to change it from 0.
  requestState.store(0);
  // The first request gets serial 1, because 0 is the starting value of both counters.
  const uint64_t mine = issued.load(std::memory_order_relaxed) + 1;
  serial = mine;
  issued.store(mine, std::memory_order_relaxed);
  // Comes after the whole record is written; from here on the record belongs to the owner thread
  // until completed reaches this serial.
  requestSignal.Post(1);
  for (;;) {
    // The number is tested, not the wake-up: a signal may be left from an earlier request whose
    // requester gave up.
    if (completed.load(std::memory_order_acquire) == mine) break;
    if (loopEnded.load()) {
      answer.status = kPortaudioNotRunning;
      return answer;
    }
    const auto remaining = deadline - std::chrono::steady_clock::now();
    if (remaining <= std::chrono::nanoseconds(0)) {
      int32_t pending = 0;
      // Whoever changes the state from 0 wins. If this succeeds, the owner thread will find 2 and
      // clean up after the call. If it fails, the call has already finished and the answer is
      // about to be published.
      if (requestState.compare_exchange_strong(pending, 2)) {
        ReportHang(cmd);
        answer.status = kPortaudioTimedOut;
        return answer;
      }
      // Answered at this very moment: the answer is ours after all.
      while (completed.load(std::memory_order_acquire) != mine && !loopEnded.load()) std::this_thread::yield();
      if (completed.load(std::memory_order_acquire) != mine) {
        answer.status = kPortaudioNotRunning;
        return answer;
      }
      break;
    }
    // Waits no longer than the time left; after any wake-up the loop tests everything again.
    replySignal.WaitFor(std::chrono::duration<double>(remaining).count());
  }
  // Read while the caller mutex is still held, so the next request cannot overwrite them.
  answer.pointer = pointerResult;
  answer.integer = integerResult;
  // Also written after a failed open, with whatever the backend left there, which is null unless
  // it set it.
  if (cmd == int32_t(PortaudioCommand::kOpenStream) && args.streamOut != nullptr) *args.streamOut = openedStream;
  if (cmd == int32_t(PortaudioCommand::kOpenStream) && args.generationOut != nullptr) {
    *args.generationOut = openedGeneration;
  }
  busyReported.store(false);
  return answer;
}

// May be called from any thread. Null is ignored, and a stream queued twice is kept once, so it
// takes one slot.
void PortaudioWrapper::Core::QueueDisposal(PaStream* stream) {
  if (stream == nullptr) return;
  std::lock_guard guard(disposalMutex);
  for (int i = 0; i < disposalCount; ++i)
    if (disposal[i] == stream) return;
  // With 32 streams waiting, a 33rd is not queued; it stays open and only the log tells of it.
  if (disposalCount < kDisposalSlots) {
    disposal[disposalCount++] = stream;
  } else if (const portaudio_owner::Config c = config.load()) {
    c->logger.Log(Penwick::kLogCritical, "Too many audio streams waiting to be closed; one is left open");
  }
}

// Takes streams from the end one by one and releases the lock before each close, so a requester
// adding a stream does not wait behind a library call.
void PortaudioWrapper::Core::DisposeQueued() {
  for (;;) {
    PaStream* stream = nullptr;
    {
      std::lock_guard guard(disposalMutex);
      if (disposalCount == 0) return;
      stream = disposal[--disposalCount];
    }
    if (!IsOpen(stream)) continue;  // closed meanwhile (a re-initialisation)
    StopAndClose(stream);
    if (const portaudio_owner::Config c = config.load()) c->logger.Log(Penwick::kLogWarning, "Closed an audio stream left behind");
  }
}

// The list has no lock, so this may be called on the owner thread only.
bool PortaudioWrapper::Core::IsOpen(PaStream* stream) const {
  return stream != nullptr && std::find(open.begin(), open.end(), stream) != open.end();
}

void PortaudioWrapper::Core::Forget(PaStream* stream) { std::erase(open, stream); }

// The results are ignored and the stream is forgotten either way. That keeps it from being closed
// twice and lets the loop in Reinitialise come to an end.
void PortaudioWrapper::Core::StopAndClose(PaStream* stream) {
  backend.StopStream(stream);
  backend.CloseStream(stream);
  Forget(stream);
}

// Takes one of two ways. With no stream open, or when interruption is allowed and the last rebuild
// is long enough ago, everything is closed and the library starts afresh. Otherwise the running
// library is kept and the generation stays the same, so existing streams remain valid.
void PortaudioWrapper::Core::Reinitialise(std::unique_ptr<portaudio_owner::PortaudioInitializer>& current,
                                          bool interruptOthers) {
  const int64_t now = portaudio_owner::SteadyNow();
  // The first rebuild needs no spacing. Later ones wait kRebuildSpacingSeconds, but only when open
  // streams would be interrupted; with none open this is not considered.
  const bool spaced = !rebuilt || now - lastRebuildNs >= static_cast<int64_t>(kRebuildSpacingSeconds * 1e9);
  if (!open.empty() && !(interruptOthers && spaced)) {
    // Other cards play: the library stays up (a new initialisation before
    // the old one ends; the library counts them), so nothing of theirs
    // changes; only a start that had failed is made again.
    auto next = std::make_unique<portaudio_owner::PortaudioInitializer>(backend, config.load());
    // After the swap next holds the old start, and resetting it ends that one. The library's count
    // goes 1, 2, 1 and never reaches 0.
    std::swap(current, next);
    next.reset();
    return;
  }
  const size_t closed = open.size();
  while (!open.empty()) StopAndClose(open.back());
  {
    std::lock_guard guard(disposalMutex);
    disposalCount = 0;  // closed with the others
  }
  // The library ends and starts afresh: only so does it list the devices
  // that came since.
  current.reset();
  // The reset above cannot be left to this assignment: the new object would be built before the
  // old one ended, and the library would never stop in between.
  current = std::make_unique<portaudio_owner::PortaudioInitializer>(backend, config.load());
  // Streams opened before now carry an older number, so Execute recognises them even if a new
  // stream gets the same address.
  generation.fetch_add(1);
  rebuilt = true;
  lastRebuildNs = now;
  if (const portaudio_owner::Config c = config.load()) {
    if (closed > 0) {
      c->logger.Log(Penwick::kLogWarning, "Audio library started again: {} open sound-card stream(s) closed to list the devices anew",
                    closed);
    }
    // While a sound server is away the library is started again every few
    // seconds, each time with as few devices: a count that has not changed
    // since the last start is kept with the trace lines.
    const int32_t devices = backend.GetDeviceCount();
    c->logger.Log(devices == lastDeviceCount ? Penwick::kLogTrace : Penwick::kLogInfo,
                  "Audio library started again: {} sound devices", devices);
    lastDeviceCount = devices;
  }
}

// Runs on the owner thread when a call ends after its requester has left. A close needs nothing
// more, and queries leave nothing behind.
void PortaudioWrapper::Core::DisposeAbandoned(int32_t cmd, const portaudio_owner::Arguments& args, PaError result) {
  switch (static_cast<PortaudioCommand>(cmd)) {
    case PortaudioCommand::kOpenStream:
      // Never started, so no callback has run: closing is enough.
      if (result == paNoError && openedStream != nullptr) {
        backend.CloseStream(openedStream);
        Forget(openedStream);
      }
      openedStream = nullptr;
      break;
    case PortaudioCommand::kSetStreamFinishedCallback:
    case PortaudioCommand::kStartStream:
    case PortaudioCommand::kStopStream:
      // The stream may already be gone, as when the request was found stale, so it is looked up
      // before being touched.
      if (IsOpen(args.streamOrUserData)) StopAndClose(args.streamOrUserData);
      break;
    default:
      break;
  }
}

// Leaves the answer in pointerResult or integerResult, whichever the command uses; the matching
// public method reads only that one.
void PortaudioWrapper::Core::Call(std::unique_ptr<portaudio_owner::PortaudioInitializer>& current,
                                  const portaudio_owner::Arguments& a, int32_t index) {
  switch (static_cast<PortaudioCommand>(command)) {
    case PortaudioCommand::kGetDeviceInfo:
      pointerResult = backend.GetDeviceInfo(index);
      break;
    case PortaudioCommand::kGetDeviceCount:
      integerResult = backend.GetDeviceCount();
      break;
    case PortaudioCommand::kGetHostApiInfo:
      pointerResult = backend.GetHostApiInfo(index);
      break;
    case PortaudioCommand::kOpenStream:
      openedStream = nullptr;
      integerResult = backend.OpenStream(&openedStream, a.input, a.output, a.sampleRate, a.framesPerBuffer, a.flags,
                                         a.callback, a.streamOrUserData);
      // Goes back to the requester, who hands it in with later commands on this stream.
      openedGeneration = generation.load();
      // Only streams that really opened enter the list; the others have nothing to close.
      if (integerResult == paNoError && openedStream != nullptr) open.push_back(openedStream);
      break;
    case PortaudioCommand::kSetStreamFinishedCallback:
      integerResult = backend.SetStreamFinishedCallback(a.streamOrUserData, a.finished);
      break;
    case PortaudioCommand::kStartStream:
      integerResult = backend.StartStream(a.streamOrUserData);
      break;
    case PortaudioCommand::kCloseStream:
      integerResult = backend.CloseStream(a.streamOrUserData);
      // Forgotten even when the close reports an error, so a later command on this pointer is
      // treated as stale.
      Forget(a.streamOrUserData);
      break;
    case PortaudioCommand::kStopStream:
      // The stream stays in the list, because a stopped stream still has to be closed.
      integerResult = backend.StopStream(a.streamOrUserData);
      break;
    case PortaudioCommand::kGetDefaultInputDevice:
      integerResult = backend.GetDefaultInputDevice();
      break;
    case PortaudioCommand::kGetDefaultOutputDevice:
      integerResult = backend.GetDefaultOutputDevice();
      break;
    case PortaudioCommand::kIsFormatSupported:
      integerResult = backend.IsFormatSupported(a.input, a.output, a.sampleRate);
      break;
    case PortaudioCommand::kReinitialize:
      Reinitialise(current, a.interruptOthers);
      integerResult = paNoError;
      break;
    case PortaudioCommand::kNone:
    default:
      arguments = portaudio_owner::Arguments{};
      argument.exchange(0);
      pointerResult = nullptr;
      integerResult = 0;
      break;
  }
}

void PortaudioWrapper::Core::Execute(std::unique_ptr<portaudio_owner::PortaudioInitializer>& current) {
  const portaudio_owner::Arguments a = arguments;
  const int32_t index = argument.load();
  // Set before the call, so that a requester refused meanwhile can name what the library is busy
  // with.
  commandInCall.store(command);
  callStartNs.store(portaudio_owner::SteadyNow());
  // A stream the library no longer holds (closed by a re-initialisation, or
  // never opened here) is not handed to it: its memory may be another's now.
  const bool stale = portaudio_owner::IsStreamCommand(command) &&
                     ((a.generation != kAnyGeneration && a.generation != generation.load()) ||
                      !IsOpen(a.streamOrUserData));
  if (stale) {
    // Closing or stopping a stream that is gone has reached its goal and reports success; starting
    // it or setting its callback fails.
    integerResult = portaudio_owner::ClosesOrStops(command) ? paNoError : paBadStreamPtr;
  } else {
    Call(current, a, index);
  }
  int32_t pending = 0;
  // Succeeds while the requester still waits. A state of 2 means it has given up and the result is
  // left to this thread.
  if (!requestState.compare_exchange_strong(pending, 1)) {
    // Its requester gave up waiting and let go of the stream in question.
    if (const portaudio_owner::Config c = config.load()) {
      c->logger.Log(Penwick::kLogWarning, "Audio library call {} returned after {:.1f} seconds",
                    portaudio_owner::CommandName(command), static_cast<double>(portaudio_owner::SteadyNow() - callStartNs.load()) / 1e9);
    }
    // Done before Run publishes the serial, so no new request can overwrite the record or
    // openedStream meanwhile.
    DisposeAbandoned(command, a, integerResult);
    hangReported.store(false);
  }
  commandInCall.store(0);
}

// The owner thread's whole life: it starts the library, serves requests one at a time and ends the
// library itself. If the start fails it serves all the same, so a later re-initialisation can try
// again.
void PortaudioWrapper::Core::Run() {
  auto current = std::make_unique<portaudio_owner::PortaudioInitializer>(backend, config.load());
  while (running.load()) {
    requestSignal.Wait();
    // Shutdown also wakes this wait, with no request to serve.
    if (!running.load()) break;
    Execute(current);
    command = 0;
    // The release store makes the results visible to the requester that reads this number. It must
    // come before the signal, or the requester could wake and find nothing.
    completed.store(serial, std::memory_order_release);
    replySignal.Post(1);
    // After the reply, so the requester does not wait for other streams to be closed.
    DisposeQueued();
  }
  // Set before the reply signal is cancelled, so a requester woken by that sees why.
  loopEnded.store(true);
  DisposeQueued();
  // A requester still waiting returns at once and finds the thread gone.
  replySignal.Cancel();
  // The library ends after the queued streams are closed, and on the thread that started it.
  current.reset();
  finished.store(true, std::memory_order_release);
}

PortaudioWrapper& PortaudioWrapper::Instance() {
  static PortaudioWrapper* instance = [] {
    auto* wrapper = new PortaudioWrapper(RealPortaudioBackend());
    // The backend's static object is complete before this registration, and exit handlers run in
    // reverse, so the wrapper goes before the backend it refers to.
    std::atexit(&PortaudioWrapper::DestroyInstance);
    return wrapper;
  }();
  return *instance;
}

// Instance keeps its old pointer afterwards, so neither function may be called again.
void PortaudioWrapper::DestroyInstance() { delete &Instance(); }

PortaudioWrapper::PortaudioWrapper(PortaudioBackend& backend, double requestTimeoutSeconds)
    : core_(std::make_shared<Core>(backend, requestTimeoutSeconds)) {}

PortaudioWrapper::~PortaudioWrapper() { Shutdown(); }

// A null config is ignored. A second call still replaces the config used for messages, then logs
// and changes nothing else.
void PortaudioWrapper::Start(std::shared_ptr<TravoxInstanceConfig> config) {
  if (!config) return;
  core_->config.store(config);
  if (core_->running.load() || core_->threadStarted.load()) {
    config->logger.Log(Penwick::kLogCritical, "Starting portaudiowrapper, but already started!");
    return;
  }
  core_->threadStarted.store(true);
  // Must be set before the thread exists, as Run leaves its loop as soon as it reads false.
  core_->running.exchange(true);
  // The thread holds the core and not this wrapper, so the wrapper can be destroyed while a
  // library call is stuck.
  thread_ = std::thread([core = core_, mask = config->affinityMask, priority = config->PriorityOf(ThreadGroup::kNormal)] {
    platform::ThreadActivity activity("Audio library owner");
    platform::ApplyThreadSettings(mask, priority);
    core->Run();
  });
}

// Can be called repeatedly: once the thread is joined or detached, or if none was started, it
// returns early.
void PortaudioWrapper::Shutdown() {
  // Cleared before the signals are cancelled, so the woken owner thread finds it false and leaves.
  core_->running.exchange(false);
  core_->requestSignal.Cancel();
  core_->replySignal.Cancel();
  if (!thread_.joinable()) return;
  // The owner thread shares the core, so one stuck in a library call can be
  // left to finish on its own.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::nanoseconds(static_cast<int64_t>(kJoinTimeoutSeconds * 1e9));
  // std::thread has no join with a time limit, so the flag is polled every 2 ms until the
  // deadline.
  while (!core_->finished.load(std::memory_order_acquire)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      if (const portaudio_owner::Config c = core_->config.load()) {
        c->logger.Log(Penwick::kLogCritical, "Audio library owner thread did not end; left to finish on its own");
      }
      // Needed because destroying a std::thread that is still joinable ends the process.
      thread_.detach();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // finished is the last thing Run sets, so this join is short.
  thread_.join();
}

bool PortaudioWrapper::IsRunning() const { return core_->running.load() && !core_->loopEnded.load(); }

namespace portaudio_owner {

// Turns each failure of the hand-over into nullptr, so callers have one case to check.
template <typename T>
T PointerAnswer(const portaudio_owner::Answer& a) {
  return a.status == paNoError ? static_cast<T>(a.pointer) : nullptr;
}
// Merges both levels into one code: the wrapper's own error if there was no answer, otherwise the
// library's result.
PaError IntegerAnswer(const portaudio_owner::Answer& a) { return a.status == paNoError ? a.integer : a.status; }
// Without an answer this gives paNoDevice, so a wrapper error is not taken for a device number.
PaDeviceIndex DeviceAnswer(const portaudio_owner::Answer& a) { return a.status == paNoError ? a.integer : paNoDevice; }

}  // namespace portaudio_owner

using portaudio_owner::DeviceAnswer;
using portaudio_owner::IntegerAnswer;
using portaudio_owner::PointerAnswer;

// Hold this while reading device or host API records, whose memory ends when the library is
// started anew. The same thread must release it before calling Reinitialize, which waits for all
// leases.
PortaudioWrapper::DeviceRecordsLease PortaudioWrapper::LeaseDeviceRecords() { return DeviceRecordsLease(core_->records); }

// A value different from one noted earlier means the library was rebuilt, and device numbers from
// then may name other devices.
uint64_t PortaudioWrapper::Generation() const { return core_->generation.load(); }

// Tries the hint first, then the others in order, so among equal keys the hinted device wins, and
// otherwise the lowest number. A probe takes up to two requests: with 10 devices, a valid hint and
// no match that is 2 + 1 + 18 = 21. Callers should hold a lease throughout, since the records are
// read here.
PaDeviceIndex PortaudioWrapper::FindDevice(const std::string& key, PaDeviceIndex hint) {
  if (key.empty()) return paNoDevice;
  const auto hasKey = [&](PaDeviceIndex index) {
    const PaDeviceInfo* device = GetDeviceInfo(index);
    const PaHostApiInfo* hostApi = device != nullptr ? GetHostApiInfo(device->hostApi) : nullptr;
    return hostApi != nullptr && SoundDeviceKey(*device, *hostApi) == key;
  };
  if (hint >= 0 && hasKey(hint)) return hint;
  // An error code is negative, so the loop does not run and the result is paNoDevice.
  const PaDeviceIndex count = GetDeviceCount();
  for (PaDeviceIndex index = 0; index < count; ++index) {
    if (index != hint && hasKey(index)) return index;
  }
  return paNoDevice;
}

// Points into the library's own records; valid under a lease, not beyond the next rebuild.
const PaDeviceInfo* PortaudioWrapper::GetDeviceInfo(PaDeviceIndex device) {
  portaudio_owner::Arguments a;
  a.integer = device;
  return PointerAnswer<const PaDeviceInfo*>(core_->Perform(int32_t(PortaudioCommand::kGetDeviceInfo), a));
}

PaDeviceIndex PortaudioWrapper::GetDeviceCount() {
  return IntegerAnswer(core_->Perform(int32_t(PortaudioCommand::kGetDeviceCount), portaudio_owner::Arguments{}));
}

const PaHostApiInfo* PortaudioWrapper::GetHostApiInfo(PaHostApiIndex hostApi) {
  portaudio_owner::Arguments a;
  a.integer = hostApi;
  return PointerAnswer<const PaHostApiInfo*>(core_->Perform(int32_t(PortaudioCommand::kGetHostApiInfo), a));
}

// If the time runs out, neither stream nor generation is written, and a stream that opens late is
// closed by the owner thread.
PaError PortaudioWrapper::OpenStream(PaStream** stream, const PaStreamParameters* input,
                                     const PaStreamParameters* output, double sampleRate,
                                     unsigned long framesPerBuffer, PaStreamFlags flags, PaStreamCallback* callback,
                                     void* userData, uint64_t* generation) {
  portaudio_owner::Arguments a;
  a.generationOut = generation;
  a.streamOut = stream;
  a.input = input;
  a.output = output;
  a.sampleRate = sampleRate;
  a.framesPerBuffer = framesPerBuffer;
  a.flags = flags;
  a.callback = callback;
  a.streamOrUserData = userData;
  return IntegerAnswer(core_->Perform(int32_t(PortaudioCommand::kOpenStream), a));
}

PaError PortaudioWrapper::SetStreamFinishedCallback(PaStream* stream, PaStreamFinishedCallback* finished,
                                                    uint64_t generation) {
  portaudio_owner::Arguments a;
  a.streamOrUserData = stream;
  a.finished = finished;
  a.generation = generation;
  return IntegerAnswer(core_->Perform(int32_t(PortaudioCommand::kSetStreamFinishedCallback), a));
}

namespace portaudio_owner {
// Shared by start, close and stop, which need just the stream and the generation it was opened in.
Arguments StreamArgument(PaStream* stream, uint64_t generation) {
  Arguments a;
  a.streamOrUserData = stream;
  a.generation = generation;
  return a;
}
}  // namespace portaudio_owner
using portaudio_owner::StreamArgument;

PaError PortaudioWrapper::StartStream(PaStream* stream, uint64_t generation) {
  return IntegerAnswer(core_->Perform(int32_t(PortaudioCommand::kStartStream), StreamArgument(stream, generation)));
}

// A stream already closed by a rebuild gives paNoError, so callers can close without checking
// first.
PaError PortaudioWrapper::CloseStream(PaStream* stream, uint64_t generation) {
  return IntegerAnswer(core_->Perform(int32_t(PortaudioCommand::kCloseStream), StreamArgument(stream, generation)));
}

// The stream stays open after this, unless the request times out; then the owner thread closes it
// too.
PaError PortaudioWrapper::StopStream(PaStream* stream, uint64_t generation) {
  return IntegerAnswer(core_->Perform(int32_t(PortaudioCommand::kStopStream), StreamArgument(stream, generation)));
}

PaDeviceIndex PortaudioWrapper::GetDefaultInputDevice() {
  return DeviceAnswer(core_->Perform(int32_t(PortaudioCommand::kGetDefaultInputDevice), portaudio_owner::Arguments{}));
}

PaDeviceIndex PortaudioWrapper::GetDefaultOutputDevice() {
  return DeviceAnswer(core_->Perform(int32_t(PortaudioCommand::kGetDefaultOutputDevice), portaudio_owner::Arguments{}));
}

// Perform copies both parameter blocks, so they need not outlive this call even when it times out.
PaError PortaudioWrapper::IsFormatSupported(const PaStreamParameters* input, const PaStreamParameters* output,
                                            double sampleRate) {
  portaudio_owner::Arguments a;
  a.input = input;
  a.output = output;
  a.sampleRate = sampleRate;
  return IntegerAnswer(core_->Perform(int32_t(PortaudioCommand::kIsFormatSupported), a));
}

PaError PortaudioWrapper::Reinitialize(bool interruptOthers) {
  // The records in use end with the library: wait until nobody holds one.
  std::unique_lock lease(core_->records, std::defer_lock);
  // This wait and the request after it each have the full limit, so with 5 seconds the call can
  // take up to about 10. The lease is held until the answer is back, which keeps new readers out
  // meanwhile.
  if (!lease.try_lock_for(std::chrono::nanoseconds(static_cast<int64_t>(core_->requestTimeoutSeconds * 1e9)))) {
    if (const portaudio_owner::Config c = core_->config.load()) {
      c->logger.Log(Penwick::kLogError, "Audio library not started again: its device records stayed in use");
    }
    return kPortaudioTimedOut;
  }
  portaudio_owner::Arguments a;
  a.interruptOthers = interruptOthers;
  return IntegerAnswer(core_->Perform(int32_t(PortaudioCommand::kReinitialize), a));
}

// Sends any number with empty arguments. An unknown one is answered with 0, and a stream command
// finds its null stream not open and is treated as stale.
PaError PortaudioWrapper::RawRequest(int32_t command) {
  return IntegerAnswer(core_->Perform(command, portaudio_owner::Arguments{}));
}
