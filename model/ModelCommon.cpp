#include "model/ModelCommon.h"

#include <chrono>
#include <thread>

#include "core/Logger.h"
#include "model/Model.h"
#include "platform/CommandRunner.h"

TravoxParameters::TravoxParameters(Model& model, platform::CommandRunner& runner)
    : decoderSettings(new DecoderSettings), model_(model), runner_(runner) {}

TravoxParameters::~TravoxParameters() {
  decoder.reset();
  decoderSettings.reset();
  adapters = NetworkAdapterList();
  rds.reset();
}

int32_t TravoxParameters::GetNetworkAdapterCount() {
  if (!adapters.valid()) adapters.Refresh();
  return adapters.Count();
}

void TravoxParameters::GetNetworkAdapter(NetworkAdapterEntry& entry, int32_t index) { entry = adapters.At(index); }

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
