/*
 * Builds and tears down the objects behind the running program (settings, configuration, status,
 * decoder, parameter set) and carries out actions that reach across them. Several of these objects
 * hold plain pointers or references to others, so construction and destruction follow a fixed
 * order. Changes to a stream port's state go through UnderPortLocks, which takes the tree lock
 * before the decoder's ports lock. The decoder and the RDS state are optional, and the methods
 * check for them before use.
 */
#include "model/ModelCommon.h"

#include <chrono>
#include <thread>

#include <cstring>
#include <new>

#include "composite/rds/RDS.h"
#include "core/Logger.h"
#include "core/TravoxInstanceConfig.h"
#include "core/TravoxStatus.h"
#include "dsp/OldSamples.h"
#include "model/Model.h"
#include "model/ParamTree.h"
#include "output/PortaudioWrapper.h"
#include "platform/CommandRunner.h"

void TravoxParameters::PrepareClientParSet(int32_t client) {
  if (!decoder) return;
  for (int which = 0; which < 2; ++which)
    if (const std::shared_ptr<OldSamples> history = decoder->DisplayHistory(which)) history->PrepareRedraw(client);
}

OutputFormat ChooseOutputFormat(const char* productName) {
  const char* name = productName != nullptr ? productName : "";
  // Either spelling of the rate selects the 176400 format; a null name counts as empty and gets
  // 192000.
  if (std::strstr(name, "176400") != nullptr || std::strstr(name, "176.4") != nullptr) return {176400, 1911};
  return {192000, 2040};
}

TravoxParameters::TravoxParameters(Model& model, platform::CommandRunner& runner)
    : decoderSettings(new DecoderSettings), model_(model), runner_(runner) {
  // Without the settings block nothing can reach the decoder: start-up ends
  // here (the allocator has printed its message).
  if (!decoderSettings) throw std::bad_alloc();
}

// The delegated constructor has finished before this body runs, so an exception thrown here still
// runs the destructor, which therefore has to cope with members not yet set.
TravoxParameters::TravoxParameters(Model& model, platform::CommandRunner& runner, const DecoderStartUp& startUp)
    : TravoxParameters(model, runner) {
  const OutputFormat format = ChooseOutputFormat(paths.productName);
  config = std::make_shared<TravoxInstanceConfig>(format.sampleRate, format.blockLength);
  // The configuration is adjusted before the status, the sound owner and the decoder get to see
  // it.
  if (startUp.configure) startUp.configure(*config);
  status = std::make_shared<StandaloneTravoxStatus>(config.get());
  config->status = status;
  // One owner thread per process: a second start only logs a critical line.
  PortaudioWrapper& soundOwner = startUp.soundOwner ? *startUp.soundOwner : PortaudioWrapper::Instance();
  soundOwner.Start(config);
  if (startUp.makeDecoder && decoderSettings) decoder = startUp.makeDecoder(*decoderSettings, paths, config);
  std::unique_ptr<RDS> rdsState;
  if (startUp.makeRdsState) {
    RdsOptions options;
    options.logger = &config->logger;
    options.settingsFile = paths.userSettingsFile;
    rdsState = RDS::Create(options);
  }
  parSet = std::make_unique<ParSet>(std::move(rdsState));
  rdsCarriers = std::make_unique<RdsCarrierTables>();
  rdsCarriers->InitCarrierTables();
  parSet->UseCarrierTables(rdsCarriers.get());
  // Last, because the decoder exists before the parameter set does; it receives a plain pointer,
  // which parSet must outlive.
  if (decoder) decoder->UseParSet(parSet.get());
}

// Users go before what they use: the decoder was given the settings block by reference and parSet
// as a plain pointer, parSet points to the carrier tables, and the status was built on config.
TravoxParameters::~TravoxParameters() {
  decoder.reset();
  decoderSettings.reset();
  adapters = NetworkAdapterList();
  parSet.reset();
  rdsCarriers.reset();
  status.reset();
  config.reset();
}

int32_t TravoxParameters::GetNetworkAdapterCount() {
  if (!adapters.valid()) adapters.Refresh();
  return adapters.Count();
}

// Does not refresh the list itself; GetNetworkAdapterCount fills it when it is not valid.
void TravoxParameters::GetNetworkAdapter(NetworkAdapterEntry& entry, int32_t index) { entry = adapters.At(index); }

// A failed save or sync does not stop the restart; the steps run in this order so that the
// settings are written before sync is run.
void TravoxParameters::Reboot() {
  Penwick::Log(Penwick::kLogWarning, "Restarting the machine: saving the settings, then sync and sudo reboot");
  model_.SaveSettings();
  const platform::CommandResult sync = runner_.Run({"sync"});
  if (!sync.started) Penwick::Log(Penwick::kLogError, "Could not run sync (error {})", sync.error);
  if (rebootDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rebootDelayMs));
  const platform::CommandResult reboot = runner_.Run({"sudo", "reboot"});
  if (!reboot.started || reboot.exitStatus != 0)
    Penwick::Log(Penwick::kLogError, "The reboot was refused (exit status {}, error {})", reboot.exitStatus,
                 reboot.error);
}

namespace {

bool ValidPort(int port) { return port >= 0 && port < kStreamPorts; }

}  // namespace

// Runs fn with both locks held, or not at all when the tree stays busy. The tree lock is
// recursive, so a thread already holding it may come in; the ports lock is a plain mutex, so fn
// must not call UnderPortLocks again.
template <typename Fn>
void TravoxParameters::UnderPortLocks(const char* what, Fn&& fn) {
  // The settings block is the walks' (the tree's lock); the port state is
  // shared with the decoder's settings push and its worker (the ports lock).
  std::unique_lock<platform::RecursiveTimedMutex> tree;
  if (ParamTree* t = model_.tree()) {
    tree = std::unique_lock(t->lock(), std::defer_lock);
    if (!tree.try_lock_for(std::chrono::milliseconds(ParamTree::kLockWaitMs))) {
      Penwick::Log(Penwick::kLogError, "{} not done: the parameter tree stayed busy", what);
      return;
    }
  }
  std::unique_lock<std::mutex> ports;
  if (decoder) ports = std::unique_lock(decoder->portsLock());
  fn();
}

// Resets the cached values and the settings of the port but leaves its sourceId alone, so an
// active port keeps its source.
void TravoxParameters::ClearPortState(int port) {
  if (!ValidPort(port)) return;
  UnderPortLocks("Stream port reset", [&] {
    if (decoder) {
      decoder->ports[port].cachedPort = -1;
      decoder->ports[port].cachedPriority = -1;
    }
    if (decoderSettings) ResetStreamInput(*decoderSettings, port);
  });
}

void TravoxParameters::MovePortState(int from, int to) {
  if (!ValidPort(from) || !ValidPort(to) || from == to || !decoder) return;
  UnderPortLocks("Stream port move", [&] {
    // Must precede the copy, which overwrites the target's sourceId. Moving port 0 (source 7) to
    // port 2 (source 4) drops 4, gives port 2 source 7 and leaves port 0 at -1, so switching port
    // 0 off later does not drop source 7.
    decoder->DropPortSource(to);
    decoder->ports[to] = decoder->ports[from];
    decoder->ports[from].sourceId = -1;  // its source now belongs to `to`
  });
}

void TravoxParameters::SetPortActive(int port, bool active) {
  if (!ValidPort(port) || !decoder) return;
  UnderPortLocks("Stream port switch", [&] {
    PortSourceState& p = decoder->ports[port];
    // A negative sourceId means the port has no source, so repeating a switch changes nothing and
    // no second source is added.
    if (active && p.sourceId < 0) {
      p.sourceId = decoder->AddPortSource();
      p.cachedPort = -1;
      p.cachedPriority = 0;
      p.cachedGroup[0] = '\0';
      p.cachedInterface[0] = '\0';
    } else if (!active && p.sourceId >= 0) {
      decoder->DropPortSource(port);
    }
  });
}

void TravoxParameters::ResetCounters() {
  if (parSet && parSet->rds()) parSet->rds()->ResetStatistics();
}
