#pragma once
// The parameter model object: ModelCommon : TravoxParameters : CommonBase.
// It holds what the decoder needs at run time besides the parameter tree:
// the settings paths and accounts (CommonBase), the instance configuration
// and status, the decoder settings block, the running decoder, the
// network-adapter list, the running parameter set with the live RDS state,
// the RDS identification values and the web-interface values the
// parameter-set copy writes.
//
// The program builds it once, with a DecoderStartUp, right after the Model:
//
//     DecoderStartUp startUp;
//     startUp.configure = [&](TravoxInstanceConfig& c) { ...log sinks... };
//     startUp.makeDecoder = [](DecoderSettings& s, const SettingsPaths& p,
//                              std::shared_ptr<TravoxInstanceConfig> c) { return ...; };
//     auto common = std::make_unique<ModelCommon>(model, runner, startUp);
//
// which, in this order, chooses the output format from the product name,
// makes the instance configuration and the status object, starts the audio
// library's owner thread (once per process: a second start only logs a
// critical line), makes the settings block and the running decoder, and makes
// the running parameter set with the live RDS state and its carrier tables
// and hands it to the decoder. The two-argument form makes none of these
// services (tests of the accounts, the tree and the walks).
//
// Teardown order (the destructor): the running decoder (which releases its
// configuration handle, its controller and then its logger), the decoder
// settings block, the network-adapter list, the running parameter set with
// the RDS state, the status and the configuration, then the accounts and
// paths of CommonBase.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "composite/RdsCarrierTables.h"
#include "model/CommonBase.h"
#include "model/DecoderSettings.h"
#include "model/NetworkAdapterList.h"
#include "model/ParSet.h"
#include "model/RunningDecoder.h"

namespace platform {
class CommandRunner;
}
class Model;
class PortaudioWrapper;
class TravoxInstanceConfig;
class TravoxStatus;
struct SettingsPaths;

// The output sample rate and block length the product name chooses: 176,400
// Hz in blocks of 1911 samples when the name holds "176400" or "176.4"
// (case-sensitive), otherwise 192,000 Hz in blocks of 2040.
struct OutputFormat {
  int32_t sampleRate;
  int32_t blockLength;
};
OutputFormat ChooseOutputFormat(const char* productName);

// What the bring-up takes from the program around the model.
struct DecoderStartUp {
  // Run on the new instance configuration before anything logs through it
  // (the program attaches its log sinks here).
  std::function<void(TravoxInstanceConfig&)> configure;
  // Builds the running decoder (the decoder instance with its controller)
  // over the settings block, the paths and the configuration; empty or a
  // null result: the model runs without one.
  std::function<std::unique_ptr<RunningDecoder>(DecoderSettings&, const SettingsPaths&,
                                                std::shared_ptr<TravoxInstanceConfig>)>
      makeDecoder;
  // The audio library's owner to start; null: the process-wide one.
  PortaudioWrapper* soundOwner = nullptr;
  // False: no live RDS state (and no expander threads).
  bool makeRdsState = true;
};

class TravoxParameters : public CommonBase {
 public:
  // Both forms throw std::bad_alloc when the settings block cannot be made.
  // The settings state only: no configuration, sound, decoder or RDS state.
  TravoxParameters(Model& model, platform::CommandRunner& runner);
  // The decoder's bring-up (see the top of this file).
  TravoxParameters(Model& model, platform::CommandRunner& runner, const DecoderStartUp& startUp);
  ~TravoxParameters() override;

  // The adapter list is built at the first call and kept for the run.
  int32_t GetNetworkAdapterCount() override;
  void GetNetworkAdapter(NetworkAdapterEntry& entry, int32_t index) override;
  // Before a client's redraw: both display histories of the decoder finish
  // a growth that no reader holds any more, then take the display positions
  // of the client's group (OldSamples::PrepareRedraw). Never waits for the
  // sound-card callback that writes them.
  void PrepareClientParSet(int32_t client) override;
  // Saves the settings, then runs "sync" and, a second later, "sudo reboot"
  // (fixed argument vectors, no shell). Reports nothing back: a refused
  // reboot leaves the program running with its settings saved.
  void Reboot() override;

  Model& model() const { return model_; }

  // The running side of the stream-port list's entry operations (the
  // parameters of the entry are the tree's), each under the tree's lock and
  // then the decoder's ports lock:
  // a cleared port forgets what was pushed to it and gets the default
  // settings (port 8854, no multicast); its listening source stays.
  void ClearPortState(int port);
  // Port `to` takes the listening source and the pushed values of `from`
  // (its own source, if any, is removed first); `from` keeps no source.
  void MovePortState(int from, int to);
  // An active port has a listening source, an inactive one none. A new
  // source is bound and configured by the next settings push.
  void SetPortActive(int port, bool active);
  // "RESET COUNTERS": the RDS generator's sent-group counters to 0.
  void ResetCounters();

  std::shared_ptr<TravoxInstanceConfig> config;
  std::shared_ptr<TravoxStatus> status;
  // Never null (the constructor fails without it).
  std::unique_ptr<DecoderSettings> decoderSettings;
  std::unique_ptr<RunningDecoder> decoder;
  // The running parameter set with the RDS encoder's live state.
  std::unique_ptr<ParSet> parSet;
  NetworkAdapterList adapters;
  // One common period of the carriers, kept with the live RDS state for the
  // playout's RDS step (built for 192 kHz at start-up).
  std::unique_ptr<RdsCarrierTables> rdsCarriers;

  // Web interface values of the parameter-set copy. The white list starts
  // empty: only the local machine is admitted until addresses are listed.
  bool webEnabled = true;
  int32_t webPort = 8080;
  std::string webWhiteList;
  bool webLowBandwidth = false;

  // RDS values the parameter model keeps itself: the slow-labelling codes
  // and the programme item number with their switches, and the number of
  // other-network items in use.
  bool eccOn = false;
  int32_t ecc = 0;
  bool languageOn = false;
  int32_t language = 0;
  bool ewsOn = false;
  int32_t ews = 0;
  bool pinOn = false;
  int32_t pinDay = 1;
  int32_t pinHour = 0;
  int32_t pinMinute = 0;
  int32_t eonActiveCount = 0;

  // Pause between the two reboot commands.
  int32_t rebootDelayMs = 1000;

 private:
  // Runs fn under the parameter tree's lock (when the model has a tree),
  // then the decoder's ports lock (when there is a decoder); logs and skips
  // it when the tree stays busy.
  template <typename Fn>
  void UnderPortLocks(const char* what, Fn&& fn);

  Model& model_;
  platform::CommandRunner& runner_;
};

class ModelCommon final : public TravoxParameters {
 public:
  using TravoxParameters::TravoxParameters;
};
