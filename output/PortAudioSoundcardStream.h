#pragma once
// One sound card, owned by a thread of its own.
//
//     PortAudioSoundcardStream stream(config, deviceIndex, 1, 192000, kDirectionOutput);
//     stream.SetCallback(...);          // see AudioCallbackProvider
//     stream.Start();                   // the thread opens the device
//     ...
//     stream.SetDeviceIndex(5);         // another card: the thread closes the
//     stream.Reopen();                  // old one and opens the new one
//     stream.ChooseDevice(5, "Card (ALSA)");   // the same, by the card's key
//     stream.Stop();                    // the thread stops and closes the device
//
// A card is found by its key ("name (host API)", as the settings store it)
// at every open, the index only hinting where to look: a re-initialisation
// of the audio library rebuilds its device list, and a card that came since
// (a sound server started later, a USB card plugged in) or one whose index
// moved is found by its name. Without a key given, the stream keeps the key
// of the card it opened. A re-initialisation also closes the open streams:
// the stream notices and opens its card again.
// The stream thread opens the device with up to four attempts per series,
// one per wait period; after four failures it re-initialises the audio
// library (which may interrupt other cards only when SetMayInterruptOthers
// allows it: the composite output's stream, not the monitoring output's) and
// starts a new series, or, in exit mode, ends the controller's
// worker (through SoundcardControllerLink) and itself. It watches that
// callbacks keep arriving: when none has begun for longer than the watchdog
// time-out it reports it and re-opens the device. Every library call goes
// through the PortAudio owner thread (PortaudioWrapper).
//
// Wait period and watchdog time-out come from the instance configuration's
// settings (streamWaitPeriod, callbackWatchdogTimeout).
#include <portaudio.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/WorkSignal.h"
#include "output/AudioCallbackProvider.h"
#include "output/PortaudioBackend.h"

class CardEvents;
class TravoxInstanceConfig;
class PortaudioWrapper;

enum SoundcardDirection : int32_t {
  kDirectionOutput = 0,
  kDirectionInput = 1,
  kDirectionDuplex = 2,
};

// What a stream that gives up on its device (exit mode) tells the decoder
// controller: the controller ends its worker loop. Implemented by the
// controller (application control), handed to the stream by its creator.
class SoundcardControllerLink {
 public:
  virtual ~SoundcardControllerLink() = default;
  // Clears the worker's alive flag and wakes the worker so that its loop ends.
  virtual void EndWorkerForSoundcardFailure() = 0;
};

class PortAudioSoundcardStream : public AudioCallbackProvider {
 public:
  static constexpr int32_t kAttemptsPerSeries = 4;
  // A card that played and went away (its sound server ended) is looked for
  // afresh after every failed open: the audio library lists a new server's
  // devices only when started again, and four attempts a second apart
  // between the listings had the card back some 5.4 s after the new
  // server's start.
  static constexpr int32_t kAttemptsWhileAway = 1;
  static constexpr unsigned long kAlsaFramesPerBuffer = 4096;

  // Uses the process-wide PortaudioWrapper unless another is given (tests).
  PortAudioSoundcardStream(TravoxInstanceConfig* config, int32_t deviceIndex, int32_t channelCount,
                           uint32_t sampleRate, int32_t direction, PortaudioWrapper* wrapper = nullptr,
                           const platform::Clock& clock = platform::DefaultClock());
  ~PortAudioSoundcardStream() override;

  // Starts the stream thread (stopping a running one first). The thread
  // applies the configuration's affinity mask and normal priority.
  void Start() override;
  // Ends the stream thread, which stops and closes the device.
  void Stop() override;
  // Opens the device that the device index names now: at once when the
  // thread runs; at the next Start when the stream is stopped; with a fresh
  // thread when the stream is started but its thread gave up.
  void Reopen();

  // The audio library's callbacks. The library reaches them through a gate
  // (its user data), so that a callback that comes late, from a stream the
  // library could not close in time, never reaches a destroyed object.
  virtual int OnAudio(const float* input, float* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                      PaStreamCallbackFlags status);
  virtual void OnFinished();
  static int StreamCallback(const void* input, void* output, unsigned long frames,
                            const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags status, void* gate);
  static void ForwardStreamFinished(void* gate);
  // The user data the library passes to both callbacks (tests, benchmarks).
  void* CallbackUserData() const { return gate_; }

  // The card by its index alone (its key is learned at the open).
  void SetDeviceIndex(int32_t index);
  // The card by its index and key (empty: by the index alone); the device
  // is opened at the next open.
  void SetDevice(int32_t index, const std::string& key);
  // Plays to that card from now on: reopens the device unless it is the one
  // open now (only the index moved). True when it reopens.
  bool ChooseDevice(int32_t index, const std::string& key);
  int32_t deviceIndex() const { return deviceIndex_.load(); }
  std::string deviceKey() const;
  // The re-initialisation this stream asks for after failed opens may
  // close other cards' streams to rebuild the device list.
  void SetMayInterruptOthers(bool may) { mayInterruptOthers_.store(may); }
  int32_t direction() const { return direction_; }
  // Suggested latency in seconds; 0 or less: the device's default high latency.
  void SetLatency(double seconds) { latency_.store(seconds); }
  double latency() const { return latency_.load(); }
  // false: re-initialise the library after four failed opens and go on;
  // true: give up (end the controller's worker and the stream thread).
  void SetExitOnOpenFailure(bool exit) { exitOnOpenFailure_.store(exit); }
  bool exitOnOpenFailure() const { return exitOnOpenFailure_.load(); }
  void SetControllerLink(SoundcardControllerLink* link) { controllerLink_.store(link); }

  bool IsAlive() const { return alive_.load(); }
  bool ReopenRequested() const { return reopenRequested_.load(); }
  // Tests only, set before Start: called on the stream thread where an open
  // that succeeded settles the requests made while it ran, so that a test
  // can ask for a reopen at that very moment.
  void SetAfterOpenForTest(std::function<void()> call) { afterOpenForTest_ = std::move(call); }
  bool Settling() const override { return settling_.load(std::memory_order_relaxed); }
  // The JACK host's ports, inside its sample callback (the audio library's
  // own hosts have none).
  float* const* ChannelBuffers() const override;
  void ChannelsFilled() override;
  int32_t OpenAttempts() const { return openAttempts_.load(); }
  bool HasThread() const;
  bool HasOpenDevice() const { return stream_.load() != nullptr; }
  TravoxInstanceConfig* config() const { return config_; }

 protected:
  // One stream-parameters result per side.
  struct SideParameters {
    PaStreamParameters parameters{};
    const PaDeviceInfo* device = nullptr;
    const PaHostApiInfo* hostApi = nullptr;
    bool ok = false;
  };

  void Run();
  bool Open();
  void Close();
  SideParameters BuildStreamParameters(int32_t deviceIndex, int32_t side);
  // The device to open: the key's device in the library's present list (the
  // index first); paNoDevice, reported, when the key names none. With the
  // lease on the library's records held.
  int32_t ResolveDevice();
  void ReportDeviceNotFound(int32_t index);
  // The level of a line of the card's looking-for: the level given, trace
  // while the card is said away (stream thread).
  int32_t WhileAway(int32_t level) const;
  // The card was lost: its stream ended by the library, or it is said away
  // (stream thread).
  bool Lost() const;
  // The message list's line while a card that played cannot be opened, and
  // the one that takes its place once it plays again (stream thread). A card
  // missing from the start is said by the open's own messages.
  void SayCardAway();
  void SayCardBack();
  std::string CardName() const;
  void StartThread();
  void StopThread();
  // Status flags of one callback: the warnings (after its buffer is
  // played: the log waits).
  void ReportStatus(const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags status);
  // Before the buffer is played: a gap in the card's sound the status tells
  // of is the hiccup flag of this buffer, with what the card's host counted
  // of it, where the follower of the card's speed takes a miss at once.
  // Marked after the buffer, the flag reached the one after it: the buffer
  // right after the gap played a period of the programme late, and the
  // pilot stepped by that when the miss was taken.
  void NoteGap(PaStreamCallbackFlags status);
  // The card's first cycles after it came back (on a new sound server, say):
  // the callbacks with status flags are counted, not each said, until the
  // card is back and its cycles have come on time a while; then one line
  // says how many (stream thread).
  void EndSettlingOnceSteady();
  void EndSettling();

  TravoxInstanceConfig* const config_;
  PortaudioWrapper* const wrapper_;

 private:
  std::atomic<bool> alive_{false};
  std::atomic<bool> reopenRequested_{true};
  std::atomic<int32_t> openAttempts_{0};
  // Counts Reopen calls, so that one made during an open outlives it.
  std::atomic<uint64_t> reopenCalls_{0};
  std::function<void()> afterOpenForTest_;
  std::atomic<PaStream*> stream_{nullptr};
  std::atomic<int32_t> deviceIndex_;
  mutable std::mutex deviceMutex_;  // the two keys
  std::string deviceKey_;           // the card to open; empty: the index's
  std::string openKey_;             // the card open now; empty: none
  uint64_t openGeneration_ = 0;     // the device list the open stream belongs to (stream thread)
  std::string awayCard_;            // the card the message list says is away (stream thread)
  bool played_ = false;             // a card was open in this run (stream thread)
  std::atomic<bool> settling_{false};     // the stream opened after its card was lost, not yet said back
  std::atomic<bool> lostByItself_{false};  // the library ended the last stream (its server went, say)
  std::atomic<uint32_t> settlingFlags_{0};  // callbacks with status flags while settling
  int64_t settlingSinceNs_ = 0;            // when the settling stream opened (stream thread)
  int64_t settlingSaidNs_ = 0;             // when its open was said (the card back; stream thread)
  std::atomic<int64_t> settlingFlaggedNs_{0};  // the last callback with flags while settling
  // Settling ends once the cycles came on time this long since the open was
  // said, or this long after it.
  static constexpr int64_t kSettledAfterNs = 500'000'000;
  static constexpr int64_t kSettlingAtMostNs = 5'000'000'000;
  std::atomic<bool> mayInterruptOthers_{false};
  const int32_t direction_;
  std::atomic<double> latency_{-1.0};
  std::atomic<bool> exitOnOpenFailure_{false};
  std::atomic<SoundcardControllerLink*> controllerLink_{nullptr};
  WorkSignal wake_;
  mutable std::mutex control_;  // Start, Stop and Reopen from different controlling threads
  std::unique_ptr<std::thread> thread_;
  WasapiStreamInfo wasapiInfo_{};

  // What the card's callbacks have for other threads (core/CardEvents.h).
  std::unique_ptr<CardEvents> events_;
  struct CallbackGate {
    std::atomic<PortAudioSoundcardStream*> target;
    std::atomic<int32_t> inFlight{0};
  };
  CallbackGate* gate_;
  // A stream handle was left to the owner thread to close: the gate must
  // outlive this object.
  std::atomic<bool> handedOver_{false};
  // After an answer from the wrapper itself (not running, timed out) the
  // handle belongs to the wrapper.
  bool LetGoIfWrapperAnswered(PaError result);
};
