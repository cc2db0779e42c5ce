#pragma once
// The parameter model object: ModelCommon : TravoxParameters : CommonBase.
// It holds what the decoder needs at run time besides the parameter tree:
// the settings paths and accounts (CommonBase), the decoder settings block,
// the running decoder, the network-adapter list, the RDS generator's live
// state and the web-interface values the parameter-set copy writes.
//
// Teardown order (the destructor): the running decoder (which releases its
// configuration handle, its controller and then its logger), the decoder
// settings block, the network-adapter list, the running parameter set with
// the RDS state, then the accounts and paths of CommonBase.
#include <cstdint>
#include <memory>
#include <string>

#include "model/CommonBase.h"
#include "model/DecoderSettings.h"
#include "model/NetworkAdapterList.h"
#include "model/ParSet.h"
#include "model/RunningDecoder.h"

namespace platform {
class CommandRunner;
}
class Model;

class TravoxParameters : public CommonBase {
 public:
  TravoxParameters(Model& model, platform::CommandRunner& runner);
  ~TravoxParameters() override;

  // The adapter list is built at the first call and kept for the run.
  int32_t GetNetworkAdapterCount() override;
  void GetNetworkAdapter(NetworkAdapterEntry& entry, int32_t index) override;
  void PrepareClientParSet(int32_t) override {}
  // Saves the settings, then runs "sync" and, a second later, "sudo reboot"
  // (fixed argument vectors, no shell). Reports nothing back: a refused
  // reboot leaves the program running with its settings saved.
  void Reboot() override;

  Model& model() const { return model_; }

  // The running side of the stream-port list's entry operations (the
  // parameters of the entry are the tree's):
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

  std::unique_ptr<DecoderSettings> decoderSettings;
  std::unique_ptr<RunningDecoder> decoder;
  // The running parameter set with the RDS encoder's live state.
  std::unique_ptr<ParSet> parSet;
  NetworkAdapterList adapters;

  // Web interface values of the parameter-set copy.
  bool webEnabled = true;
  int32_t webPort = 0;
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
  int32_t pinDay = 0;
  int32_t pinHour = 0;
  int32_t pinMinute = 0;
  int32_t eonActiveCount = 0;

  // Pause between the two reboot commands.
  int32_t rebootDelayMs = 1000;

 private:
  Model& model_;
  platform::CommandRunner& runner_;
};

class ModelCommon final : public TravoxParameters {
 public:
  using TravoxParameters::TravoxParameters;
};
