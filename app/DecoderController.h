#pragma once
// The decoder controller: one complete decoding chain (player, stream
// receiver, sound-card stream and composite output) and the worker thread
// that switches it on and off.
//
//     TravoxStandaloneDecoderController controller(config);
//     controller.StartWorker();
//     controller.RecreateSoundcardOutput(device);   // settings push: the card
//     controller.RequestRunState(true);             // the worker calls Start
//     ...                                           // destruction: worker ended, chain stopped
//
// Decoding is started and stopped only on the worker thread. The settings
// push writes the wanted run state and posts one count on the work signal;
// the worker takes one count per wake, reads the latest wanted state and
// calls Start or Stop only when it differs from what it applied last, so it
// never starts twice or stops twice in a row.
//
// The settings push and the worker meet at one lock (SetRunStateLock): the
// worker holds it around each Start and Stop, so a push never changes the
// receiver's listening sources while the receiver starts or stops (stopping
// releases every source). After each applied change the worker tells the
// owner (SetRunStateListener): after a stop still under the lock, after a
// start once the lock is given back.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/WorkSignal.h"
#include "output/PortAudioSoundcardStream.h"
#include "output/MonitoringOutputLink.h"
#include "output/SoundcardOutputSelection.h"
#include "reception/AncillarySlot.h"

class TravoxInstanceConfig;
class TravoxPlayer;
class PortaudioWrapper;

namespace reception {
class InstanceBinding;
class TravoxReceiver;
}  // namespace reception

// The base every controller shares: the instance it serves.
class TravoxController {
 public:
  explicit TravoxController(TravoxInstanceConfig* config) : config_(config) {}
  virtual ~TravoxController() = default;
  TravoxController(const TravoxController&) = delete;
  TravoxController& operator=(const TravoxController&) = delete;

  TravoxInstanceConfig* config() const { return config_; }

 protected:
  TravoxInstanceConfig* const config_;
};

// The run state and its worker thread.
class TravoxStandaloneController : public TravoxController, public SoundcardControllerLink {
 public:
  explicit TravoxStandaloneController(TravoxInstanceConfig* config);
  // Ends and joins the worker when the derived part has not done so.
  ~TravoxStandaloneController() override;

  virtual void SetSoundcardFailureMode(bool giveUp) = 0;
  // Worker thread only (and the destructor's final Stop).
  virtual void Start() = 0;
  virtual void Stop() = 0;

  // Starts the worker at the configuration's normal priority (after its
  // affinity mask). Once.
  void StartWorker();
  // Any thread: the wanted run state, then one count for the worker.
  void RequestRunState(bool on);
  // Tells the worker to end (it calls neither Start nor Stop on the way out).
  void StopWorker();
  // A sound card that cannot be opened after every attempt ends the worker
  // the same way (exit mode of the sound-card stream).
  void EndWorkerForSoundcardFailure() override { StopWorker(); }

  // Held by the worker around each Start and Stop; null: none.
  void SetRunStateLock(std::mutex* lock) { runStateLock_ = lock; }
  // Called on the worker after each applied change: (false) right after a
  // Stop, still under the run-state lock; (true) after a Start, without it.
  void SetRunStateListener(std::function<void(bool running)> listener) { listener_ = std::move(listener); }

  bool requestedRunState() const { return requested_.load(std::memory_order_acquire); }
  bool workerAlive() const { return alive_.load(std::memory_order_acquire); }
  // Counts the worker has taken (tests wait on it).
  uint64_t countsTaken() const { return taken_.load(std::memory_order_acquire); }
  // Start and Stop calls the worker made (tests).
  uint64_t startsApplied() const { return starts_.load(std::memory_order_acquire); }
  uint64_t stopsApplied() const { return stops_.load(std::memory_order_acquire); }

 protected:
  // Ends the worker and joins it; a derived destructor calls it first, so
  // nothing of the chain is destroyed under a running Start or Stop.
  void EndWorker();

 private:
  void RunWorker();

  std::atomic<bool> requested_{false};
  WorkSignal signal_;
  std::atomic<bool> alive_{false};
  std::thread worker_;
  std::mutex* runStateLock_ = nullptr;
  std::function<void(bool)> listener_;
  std::atomic<uint64_t> taken_{0};
  std::atomic<uint64_t> starts_{0};
  std::atomic<uint64_t> stops_{0};
};

// The chain itself: player, receiver, sound-card stream and output.
class TravoxStandaloneDecoderController final : public TravoxStandaloneController {
 public:
  struct Options {
    // The audio library's owner; null: the process-wide one.
    PortaudioWrapper* soundOwner = nullptr;
    // The GPS-synchronised output; empty: the one over this controller's
    // player and its receiver's GPS stamps.
    CompositeOutputBuilder gpsSynced;
  };

  // Registers itself in the configuration, logs the start line, makes the
  // process-wide preparations (FFT plans, processor flags, a quiet audio
  // library) and builds the player and the receiver; sink and output come
  // with the first RecreateSoundcardOutput.
  TravoxStandaloneDecoderController(TravoxInstanceConfig* config, Options options);
  explicit TravoxStandaloneDecoderController(TravoxInstanceConfig* config)
      : TravoxStandaloneDecoderController(config, Options()) {}
  // Ends the worker, stops the chain, then releases stream, output,
  // receiver and player in that order.
  ~TravoxStandaloneDecoderController() override;

  void SetSoundcardFailureMode(bool giveUp) override;
  // Sink, output, then the receiver; nothing without sink and output.
  void Start() override;
  // Sink, output, then the receiver (which releases its listening sources).
  void Stop() override;

  // Builds or re-targets the sound-card output for a device (its index and
  // its key, by which the stream finds it again); a new pair starts at once
  // while the wanted run state is on.
  void RecreateSoundcardOutput(int32_t deviceIndex, const std::string& deviceKey = std::string());
  // A stream key from a password into the receiver's key store; its text,
  // or empty when the derivation failed.
  std::string DeriveStreamKey(const std::string& password);
  // The slot for the stream's ancillary data: the receiver calls fn with
  // the time stamp of each reset packet that carries an auxiliary block, its
  // bytes and context, on its packet-processing thread. Once a call with a
  // null function has returned, the old function is never called again.
  void SetAncillaryCallback(reception::AncillarySlot::Callback fn, void* context) { ancillary_.Set(fn, context); }

  TravoxPlayer* player() const { return player_.get(); }
  MonitoringOutputLink* monitoring() const { return monitoring_.get(); }
  reception::TravoxReceiver* receiver() const { return receiver_.get(); }
  SoundcardOutputSelection& output() { return *selection_; }

 private:
  std::shared_ptr<TravoxPlayer> player_;
  std::unique_ptr<MonitoringOutputLink> monitoring_;
  // Outlives the receiver, which delivers into it.
  reception::AncillarySlot ancillary_;
  std::unique_ptr<reception::InstanceBinding> binding_;
  std::unique_ptr<reception::TravoxReceiver> receiver_;
  std::unique_ptr<SoundcardOutputSelection> selection_;
};

// The version texts of the start line.
inline constexpr char kControllerVersion[] = "4.2.0";
inline constexpr char kControllerBuild[] = "d5dc9622";

// Keeps the audio library's back ends from printing their own diagnostics
// (the sound-card layer logs what matters). Once per process.
void SilenceSoundLibraryDiagnostics();
