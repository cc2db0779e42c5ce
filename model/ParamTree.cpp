#include "model/ParamTree.h"

#include <chrono>
#include <mutex>

#include "core/Logger.h"
#include "model/Model.h"
#include "model/SettingsSerializer.h"

ParamTree::ParamTree(Model& model, TravoxParameters* common) : model_(model), common_(common) {}

ParamTree::~ParamTree() = default;

void ParamTree::CollectSettings(SettingsMap& map) { CollectStoredSettingsOf(nodes(), map); }

void ParamTree::SerializeSettings(std::string& text) {
  SettingsMap map;
  CollectSettings(map);
  WriteIniText(map, text);
}

bool ParamTree::SaveSettings(const char* fileName) {
  model_.dirty.store(false, std::memory_order_release);
  model_.SignalChange();
  std::unique_lock guard(lock_, std::defer_lock);
  if (!guard.try_lock_for(std::chrono::milliseconds(kLockWaitMs))) {
    Penwick::Log(Penwick::kLogError, "Saving the settings failed: the parameter tree stayed busy for {} s",
                 kLockWaitMs / 1000);
    model_.dirty.store(true, std::memory_order_release);
    return false;
  }
  std::string text;
  SerializeSettings(text);
  if (fileName == nullptr) return true;
  if (!WriteSettingsFile(fileName, text)) {
    model_.dirty.store(true, std::memory_order_release);
    return false;
  }
  return true;
}
