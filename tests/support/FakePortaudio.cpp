/*
 * Plays the part of the PortAudio library in memory, with host APIs, devices, failures and hangs
 * set up by a test. Each library call takes the one mutex and passes through Enter, which logs it
 * and may hold it there; then come the checks of nesting or stream handle, and in some calls an
 * injected failure. Devices and host APIs can be seen only while Initialize calls outnumber
 * Terminate calls. Streams stay on record after closing, so a test can look at them later. Stream
 * and finished callbacks run with the mutex released, because they may call back into this object.
 */
#include "tests/support/FakePortaudio.h"

#include <chrono>

namespace testsupport {

FakePortaudio::~FakePortaudio() { Release(); }

int FakePortaudio::AddHostApi(const std::string& name, int type) {
  std::lock_guard lock(mutex_);
  HostApiRecord& r = hostApis_.emplace_back();
  r.name = name;
  r.info.structVersion = 1;
  r.info.type = static_cast<PaHostApiTypeId>(type);
  // Points into the record's own copy of the name, not the caller's string, so the record must
  // stay at its address.
  r.info.name = r.name.c_str();
  r.info.defaultInputDevice = paNoDevice;
  r.info.defaultOutputDevice = paNoDevice;
  return static_cast<int>(hostApis_.size()) - 1;
}

int FakePortaudio::AddDevice(const Device& device) {
  std::lock_guard lock(mutex_);
  return AddDeviceLocked(device);
}

// The device shows up at the next successful Initialize that starts from nesting 0, behind the
// devices already listed, much as PortAudio itself finds new devices only when it is initialised
// afresh.
void FakePortaudio::PlugInLater(const Device& device) {
  std::lock_guard lock(mutex_);
  pluggedLater_.push_back(device);
}

// The caller holds mutex_. Initialize adds devices with the lock already taken, and locking the
// mutex a second time there would deadlock.
int FakePortaudio::AddDeviceLocked(const Device& device) {
  DeviceRecord& r = devices_.emplace_back();
  r.device = device;
  r.info.structVersion = 2;
  r.info.name = r.device.name.c_str();
  r.info.hostApi = device.hostApi;
  r.info.maxInputChannels = device.maxInputChannels;
  r.info.maxOutputChannels = device.maxOutputChannels;
  // The low latencies are made up as a quarter of the high ones: 0.2 s high gives 0.05 s low.
  r.info.defaultLowInputLatency = device.defaultHighInputLatency / 4;
  r.info.defaultLowOutputLatency = device.defaultHighOutputLatency / 4;
  r.info.defaultHighInputLatency = device.defaultHighInputLatency;
  r.info.defaultHighOutputLatency = device.defaultHighOutputLatency;
  r.info.defaultSampleRate = device.defaultSampleRate;
  const int index = static_cast<int>(devices_.size()) - 1;
  // A device with an unknown host API index is still added but counted nowhere, so its host API
  // has to be added first.
  if (device.hostApi >= 0 && device.hostApi < static_cast<int>(hostApis_.size())) {
    ++hostApis_[static_cast<size_t>(device.hostApi)].info.deviceCount;
  }
  return index;
}

void FakePortaudio::SetDefaultOutput(int index) {
  std::lock_guard lock(mutex_);
  defaultOutput_ = index;
}

void FakePortaudio::SetDefaultInput(int index) {
  std::lock_guard lock(mutex_);
  defaultInput_ = index;
}

// The next n calls that reach the failure check return `code`: with n = 2 two fail and the third
// goes on. A new setting replaces what is left of the old one, and n = 0 cancels it. The other
// Fail methods work alike.
void FakePortaudio::FailInitialize(int n, PaError code) {
  std::lock_guard lock(mutex_);
  initFail_ = {n, code};
}
void FakePortaudio::FailTerminate(int n, PaError code) {
  std::lock_guard lock(mutex_);
  terminateFail_ = {n, code};
}
void FakePortaudio::FailOpens(int n, PaError code) {
  std::lock_guard lock(mutex_);
  openFail_ = {n, code};
}
void FakePortaudio::FailStarts(int n, PaError code) {
  std::lock_guard lock(mutex_);
  startFail_ = {n, code};
}
void FakePortaudio::FailFinishedCallback(int n, PaError code) {
  std::lock_guard lock(mutex_);
  finishedFail_ = {n, code};
}

// Arms one hang. `call` must be spelled as the method passes it to Enter, for example
// "OpenStream".
void FakePortaudio::HangNext(const std::string& call) {
  std::lock_guard lock(mutex_);
  hangCall_ = call;
  released_ = false;
}

bool FakePortaudio::WaitHangEntered(int timeoutMs) {
  std::unique_lock lock(mutex_);
  // The condition is tested before waiting too, so a hang entered earlier is not missed. False
  // means the time ran out.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return hanging_; });
}

void FakePortaudio::Release() {
  std::lock_guard lock(mutex_);
  // Also disarms a hang that no call has run into yet.
  hangCall_.clear();
  released_ = true;
  changed_.notify_all();
}

// The caller holds `lock`. The call is logged before any check, so failed calls count as well.
void FakePortaudio::Enter(const char* call, std::unique_lock<std::mutex>& lock) {
  calls_.emplace_back(call);
  threads_.insert(std::this_thread::get_id());
  if (!hangCall_.empty() && hangCall_ == call) {
    // Disarmed before the wait, so a second call of the same name from another thread passes
    // through.
    hangCall_.clear();
    released_ = false;
    hanging_ = true;
    changed_.notify_all();
    // Waiting gives up the mutex, so other threads can use the object meanwhile. State may have
    // changed on return, which is why callers look at nesting_ and streams only after Enter.
    changed_.wait(lock, [this] { return released_; });
    hanging_ = false;
  }
}

// Uses up one failure. Calls turned away before they get here, such as Terminate at nesting 0,
// leave the count alone.
PaError FakePortaudio::Take(Failure& f) {
  if (f.remaining <= 0) return paNoError;
  --f.remaining;
  return f.code;
}

// Compares addresses without reading through the handle, so an unknown pointer just gives null.
// Closed streams are found too; callers test `closed` themselves.
FakePortaudio::Stream* FakePortaudio::Find(PaStream* handle) {
  for (Stream& s : streams_)
    if (&s == handle) return &s;
  return nullptr;
}

PaError FakePortaudio::Initialize() {
  std::unique_lock lock(mutex_);
  Enter("Initialize", lock);
  ++initializeCalls_;
  const PaError e = Take(initFail_);
  // A failed Initialize leaves nesting_ as it was, so it needs no matching Terminate.
  if (e != paNoError) return e;
  if (nesting_ == 0) {
    for (const Device& d : pluggedLater_) AddDeviceLocked(d);
    pluggedLater_.clear();
  }
  ++nesting_;
  if (nesting_ > maxNesting_) maxNesting_ = nesting_;
  return paNoError;
}

PaError FakePortaudio::Terminate() {
  std::unique_lock lock(mutex_);
  Enter("Terminate", lock);
  if (nesting_ == 0) return paNotInitialized;
  const PaError e = Take(terminateFail_);
  // An injected failure leaves the library initialised; the nesting drops only on success.
  if (e != paNoError) return e;
  --nesting_;
  return paNoError;
}

PaDeviceIndex FakePortaudio::GetDeviceCount() {
  std::unique_lock lock(mutex_);
  Enter("GetDeviceCount", lock);
  if (nesting_ == 0) return paNotInitialized;
  return static_cast<PaDeviceIndex>(devices_.size());
}

const PaDeviceInfo* FakePortaudio::GetDeviceInfo(PaDeviceIndex device) {
  std::unique_lock lock(mutex_);
  Enter("GetDeviceInfo", lock);
  if (nesting_ == 0 || device < 0 || device >= static_cast<int>(devices_.size())) return nullptr;
  return &devices_[static_cast<size_t>(device)].info;
}

const PaHostApiInfo* FakePortaudio::GetHostApiInfo(PaHostApiIndex hostApi) {
  std::unique_lock lock(mutex_);
  Enter("GetHostApiInfo", lock);
  if (nesting_ == 0 || hostApi < 0 || hostApi >= static_cast<int>(hostApis_.size())) return nullptr;
  return &hostApis_[static_cast<size_t>(hostApi)].info;
}

PaDeviceIndex FakePortaudio::GetDefaultInputDevice() {
  std::unique_lock lock(mutex_);
  Enter("GetDefaultInputDevice", lock);
  return nesting_ == 0 ? paNoDevice : defaultInput_;
}

PaDeviceIndex FakePortaudio::GetDefaultOutputDevice() {
  std::unique_lock lock(mutex_);
  Enter("GetDefaultOutputDevice", lock);
  return nesting_ == 0 ? paNoDevice : defaultOutput_;
}

// The caller holds mutex_. A null direction is unused and passes. Host-specific data is read as
// WasapiStreamInfo whatever the device's host API, so it must be that struct or null.
bool FakePortaudio::FormatOk(const PaStreamParameters* p) {
  if (p == nullptr) return true;
  if (p->device < 0 || p->device >= static_cast<int>(devices_.size())) return false;
  const DeviceRecord& d = devices_[static_cast<size_t>(p->device)];
  const auto* wasapi = static_cast<const WasapiStreamInfo*>(p->hostApiSpecificStreamInfo);
  if (wasapi != nullptr && (wasapi->flags & kWasapiExclusive) != 0) return d.device.exclusiveOk;
  return d.device.sharedOk;
}

// The sample rate is ignored; the devices' shared and exclusive settings decide. A bad device
// index also comes back as paInvalidSampleRate here, unlike in OpenStream.
PaError FakePortaudio::IsFormatSupported(const PaStreamParameters* input, const PaStreamParameters* output,
                                         double) {
  std::unique_lock lock(mutex_);
  Enter("IsFormatSupported", lock);
  if (nesting_ == 0) return paNotInitialized;
  return FormatOk(input) && FormatOk(output) ? paFormatIsSupported : paInvalidSampleRate;
}

PaError FakePortaudio::OpenStream(PaStream** stream, const PaStreamParameters* input,
                                  const PaStreamParameters* output, double sampleRate, unsigned long framesPerBuffer,
                                  PaStreamFlags, PaStreamCallback* callback, void* userData) {
  std::unique_lock lock(mutex_);
  Enter("OpenStream", lock);
  if (nesting_ == 0) return paNotInitialized;
  const PaError e = Take(openFail_);
  if (e != paNoError) return e;
  // Checked ahead of FormatOk, which would report a bad index as a wrong sample rate.
  for (const PaStreamParameters* p : {input, output}) {
    if (p != nullptr && (p->device < 0 || p->device >= static_cast<int>(devices_.size()))) return paInvalidDevice;
  }
  if (!FormatOk(input) || !FormatOk(output)) return paInvalidSampleRate;
  Stream& s = streams_.emplace_back();
  // Ids count from 1 in order of opening; closed streams keep theirs.
  s.id = static_cast<int>(streams_.size());
  if (input != nullptr) {
    s.input = *input;
    s.hasInput = true;
  }
  if (output != nullptr) {
    s.output = *output;
    s.hasOutput = true;
  }
  // When both directions carry host-specific data, the output's flags win, as it comes second.
  for (const PaStreamParameters* p : {input, output}) {
    if (p != nullptr && p->hostApiSpecificStreamInfo != nullptr) {
      s.wasapiFlags = static_cast<const WasapiStreamInfo*>(p->hostApiSpecificStreamInfo)->flags;
    }
  }
  // The caller's structs need not outlive this call, so the copied pointers are dropped once the
  // flags have been read.
  s.input.hostApiSpecificStreamInfo = nullptr;
  s.output.hostApiSpecificStreamInfo = nullptr;
  s.sampleRate = sampleRate;
  s.framesPerBuffer = framesPerBuffer;
  s.callback = callback;
  s.userData = userData;
  *stream = &s;
  return paNoError;
}

PaError FakePortaudio::SetStreamFinishedCallback(PaStream* stream, PaStreamFinishedCallback* finished) {
  std::unique_lock lock(mutex_);
  Enter("SetStreamFinishedCallback", lock);
  Stream* s = Find(stream);
  if (s == nullptr || s->closed) return paBadStreamPtr;
  const PaError e = Take(finishedFail_);
  if (e != paNoError) return e;
  s->finished = finished;
  return paNoError;
}

PaError FakePortaudio::StartStream(PaStream* stream) {
  std::unique_lock lock(mutex_);
  Enter("StartStream", lock);
  Stream* s = Find(stream);
  if (s == nullptr || s->closed) return paBadStreamPtr;
  // Taken before the check for a running stream, so an injected failure is returned even when the
  // stream has already started.
  const PaError e = Take(startFail_);
  if (e != paNoError) return e;
  if (s->started) return paStreamIsNotStopped;
  s->started = true;
  return paNoError;
}

PaError FakePortaudio::StopStream(PaStream* stream) {
  std::unique_lock lock(mutex_);
  Enter("StopStream", lock);
  Stream* s = Find(stream);
  if (s == nullptr || s->closed) return paBadStreamPtr;
  if (!s->started) return paStreamIsStopped;
  s->started = false;
  // Copied under the lock for use after it is released: a finished callback that calls into this
  // object would otherwise deadlock. `started` is already false by then.
  PaStreamFinishedCallback* finished = s->finished;
  void* user = s->userData;
  lock.unlock();
  if (finished != nullptr) finished(user);
  return paNoError;
}

PaError FakePortaudio::CloseStream(PaStream* stream) {
  std::unique_lock lock(mutex_);
  Enter("CloseStream", lock);
  Stream* s = Find(stream);
  if (s == nullptr || s->closed) return paBadStreamPtr;
  // The finished callback runs here only if the stream was still running; after a StopStream it
  // has had its call.
  const bool wasStarted = s->started;
  s->started = false;
  s->closed = true;
  PaStreamFinishedCallback* finished = s->finished;
  void* user = s->userData;
  lock.unlock();
  if (wasStarted && finished != nullptr) finished(user);
  return paNoError;
}

// Runs one buffer through the most recently opened stream that is started and not closed, on the
// calling thread. It bypasses Enter, so it is not logged.
int FakePortaudio::RunCallback(unsigned long frames, PaStreamCallbackFlags status, double bufferTime) {
  std::unique_lock lock(mutex_);
  Stream* s = nullptr;
  for (auto it = streams_.rbegin(); it != streams_.rend(); ++it) {
    if (it->started && !it->closed) {
      s = &*it;
      break;
    }
  }
  // -1 is none of paContinue, paComplete and paAbort (0, 1, 2), so it can only be confused with a
  // callback's own odd result.
  if (s == nullptr) return -1;
  PaStreamCallback* callback = s->callback;
  void* user = s->userData;
  // Counts samples, not frames: 480 frames of 2 channels make 960 floats. An unused direction has
  // none, and the callback gets a null pointer for it.
  const size_t inCount = s->hasInput ? frames * static_cast<size_t>(s->input.channelCount) : 0;
  const size_t outCount = s->hasOutput ? frames * static_cast<size_t>(s->output.channelCount) : 0;
  lock.unlock();
  std::vector<float> in(inCount, 0.0f);
  std::vector<float> out(outCount, 0.0f);
  PaStreamCallbackTimeInfo time{};
  // All three times are the same, so the callback sees no latency between converter and call.
  time.currentTime = bufferTime;
  time.inputBufferAdcTime = bufferTime;
  time.outputBufferDacTime = bufferTime;
  const int result = callback(inCount != 0 ? in.data() : nullptr, outCount != 0 ? out.data() : nullptr, frames,
                              &time, status, user);
  if (result != paContinue) {
    lock.lock();
    // Read again because the callback may have stopped or closed the stream itself, in which case
    // the finished callback has already run and must not run twice.
    const bool wasStarted = s->started;
    s->started = false;
    PaStreamFinishedCallback* finished = s->finished;
    lock.unlock();
    if (wasStarted && finished != nullptr) finished(user);
  }
  return result;
}

std::vector<std::string> FakePortaudio::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

int FakePortaudio::CountCalls(const std::string& call) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& c : calls_) n += c == call;
  return n;
}

std::set<std::thread::id> FakePortaudio::CallingThreads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

int FakePortaudio::InitializeCalls() const {
  std::lock_guard lock(mutex_);
  return initializeCalls_;
}

int FakePortaudio::Nesting() const {
  std::lock_guard lock(mutex_);
  return nesting_;
}

int FakePortaudio::MaxNesting() const {
  std::lock_guard lock(mutex_);
  return maxNesting_;
}

// Returns copies, so later calls do not alter what the test holds. Closed streams are included.
std::vector<FakePortaudio::Stream> FakePortaudio::Streams() const {
  std::lock_guard lock(mutex_);
  return {streams_.begin(), streams_.end()};
}

// Counts streams not yet closed, whether started or not.
int FakePortaudio::OpenStreams() const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const Stream& s : streams_) n += !s.closed;
  return n;
}

}  // namespace testsupport
