#pragma once
// The decoder controller's sound-card stream and composite output: creates
// the pair the first time, replaces it when the GPS-synchronisation switch
// changes, and otherwise only moves the existing stream to another card.
//
//     CompositeOutputBuilders builders;
//     builders.streamSynced = [player](AudioCallbackProvider* stream, TravoxInstanceConfig* config) {
//       return std::unique_ptr<MPXSoundcardOutput>(new StreamSyncedSoundcardOutput(stream, player, config));
//     };
//     builders.gpsSynced = ...;                         // GpsSyncedSoundcardOutput
//     SoundcardOutputSelection selection(config, std::move(builders));
//     selection.RecreateSoundcardOutput(deviceIndex, deviceKey, runRequested);   // settings thread
//     selection.StartOutput();                                        // controller's Start
//
// The switch is read from the running settings (kSwitchGpsSyncOutput). Off:
// a one-channel, output-only stream and the stream-synchronised output; on: a
// two-channel input-and-output stream and the GPS-synchronised output. Each
// builder constructs its output on the stopped stream it is given (64-byte
// aligned storage; null when none was had). Calls are serialised by the
// selection's own mutex.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "output/MPXSoundcardOutput.h"
#include "output/PortAudioSoundcardStream.h"

class TravoxInstanceConfig;
class PortaudioWrapper;

using CompositeOutputBuilder =
    std::function<std::unique_ptr<MPXSoundcardOutput>(AudioCallbackProvider* stream, TravoxInstanceConfig* config)>;

// The two kinds of composite output, supplied by their owners: the player's
// side (stream-synchronised) and the GPS output. An empty builder leaves the
// selection with a stream and no output (and says so).
struct CompositeOutputBuilders {
  CompositeOutputBuilder streamSynced;
  CompositeOutputBuilder gpsSynced;
};

class SoundcardOutputSelection {
 public:
  // Streams go through the process-wide PortaudioWrapper unless another is
  // given (tests).
  SoundcardOutputSelection(TravoxInstanceConfig* config, CompositeOutputBuilders builders,
                           PortaudioWrapper* wrapper = nullptr);
  // Stops and destroys the stream first, then the output.
  ~SoundcardOutputSelection();
  SoundcardOutputSelection(const SoundcardOutputSelection&) = delete;
  SoundcardOutputSelection& operator=(const SoundcardOutputSelection&) = delete;

  // The sound-card index and key are passed on unchecked: a device that
  // does not exist is found out, and reported, by the stream's thread,
  // which finds the card by its key (empty: by the index). The composite
  // output's stream may interrupt other cards to rebuild the device list.
  void RecreateSoundcardOutput(int32_t soundcardIndex, const std::string& soundcardKey, bool runRequested);
  void RecreateSoundcardOutput(int32_t soundcardIndex, bool runRequested) {
    RecreateSoundcardOutput(soundcardIndex, std::string(), runRequested);
  }

  // The controller's start and stop of the pair: the stream first, then the
  // output. False (with a critical log line) while either is missing.
  bool StartOutput();
  bool StopOutput();
  // The sound-card failure mode of the current stream (false: re-initialise
  // the library after four failed opens; true: give up and end the worker).
  void SetSoundcardFailureMode(bool exitOnFailure);
  // Handed to every stream built from now on (and the current one).
  void SetControllerLink(SoundcardControllerLink* link);

  // Inspection; the objects belong to the selection.
  AudioCallbackProvider* sink();
  MPXSoundcardOutput* output();
  bool gpsSyncApplied();

 private:
  TravoxInstanceConfig* const config_;
  const CompositeOutputBuilders builders_;
  PortaudioWrapper* const wrapper_;
  std::mutex mutex_;
  SoundcardControllerLink* link_ = nullptr;
  std::unique_ptr<AudioCallbackProvider> sink_;
  std::unique_ptr<MPXSoundcardOutput> output_;
  bool gpsSyncApplied_ = false;
};
