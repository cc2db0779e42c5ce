#include "model/SettingsLoad.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/Logger.h"
#include "model/AccountIds.h"
#include "model/ModelCommon.h"
#include "model/ParamTree.h"
#include "params/PBool.h"
#include "platform/CrashGuard.h"
#include "tables/SettingsSections.h"

namespace {

const char* KeyOf(const ParamNames& names) { return names.name[1][0] != '\0' ? names.name[1] : names.name[0]; }

}  // namespace

const std::string* LookupSetting(const SettingsMap& map, const ParamNames& section, const ParamNames& setting) {
  const auto s = map.find(KeyOf(section));
  if (s == map.end()) return nullptr;
  const auto k = s->second.find(KeyOf(setting));
  return k == s->second.end() ? nullptr : &k->second;
}

float SettingsFileVersion(const SettingsMap& map) {
  const std::string* text = LookupSetting(map, ParamNames(SettingsSections[kSectionPresetInfo].FileName()),
                                          ParamNames("Software version"));
  if (text == nullptr || text->empty()) return 0.0f;
  return static_cast<float>(std::strtod(text->c_str(), nullptr));
}

bool DecodesTextValues(float version) {
  // The largest single-precision number below 9.7: 9.7 itself rounds up to
  // the next one, so a file of version 9.7 is decoded.
  constexpr float kFirstDecodingVersion = 9.6999988555908203125f;
  return version == 0.0f || version >= kFirstDecodingVersion;
}

// ------------------------------------------------------------- the tree --

void ParamTree::LoadSettings(const char* fileName) {
  std::unique_lock guard(lock_, std::defer_lock);
  if (!guard.try_lock_for(std::chrono::milliseconds(kLockWaitMs))) {
    Penwick::Log(Penwick::kLogError, "The settings were not loaded: the parameter tree stayed busy for {} s",
                 kLockWaitMs / 1000);
    return;
  }
  const TreeFlagScope loadingNow(loading);
  // An update walk already under way ends within these polls.
  for (int i = 0; i < kBusyPolls && busy.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  SettingsMap map;
  if (!ReadSettingsFile(map, fileName)) {
    Penwick::Log(Penwick::kLogInfo, "No settings file {} (nor its copy .bak): the built-in settings are used",
                 fileName != nullptr ? fileName : "");
    return;
  }
  // A fault ends the apply where it stands: what was set keeps its value,
  // and the program goes on.
  platform::RunGuarded("LoadTws", [&] { ApplyLoadedSettings(map); });
}

bool ParamTree::ApplyLoadedSettings(const SettingsMap& map) {
  const bool decode = DecodesTextValues(SettingsFileVersion(map));
  for (const auto& node : nodes()) {
    if (!node->IsStored()) continue;
    for (int32_t v = 0; v < node->GetValueCount(); ++v) {
      const char* current = node->GetValueText(v);
      const ParamNames* section = node->GetSectionNames();
      const ParamNames* setting = node->GetNames(v);
      if (current == nullptr || section == nullptr || setting == nullptr) continue;
      std::string text;
      if (const std::string* stored = LookupSetting(map, *section, *setting)) {
        text = decode && node->kind() == kKindString ? UnescapeBackslashes(*stored) : *stored;
      } else {
        text = current;  // a setting the file does not name keeps its value
      }
      node->SetFromText(v, text.c_str());
    }
  }
  ApplyToDecoder();
  if (common_ != nullptr) {
    common_->DiscardAccountEdits();
    // The account editor shows the accounts as loaded: an editor left at
    // the built-in values would otherwise hand them to the next apply.
    if (auto* edited = dynamic_cast<PBool*>(GetParam(account_ids::kEditProtection)))
      edited->SetValue(common_->protection.newValue);
    for (int a = 0; a < kUserAccounts; ++a) WriteAccountParams(a, common_->users[a]);
  }
  RefreshWithDummyClient();
  if (common_ != nullptr) {
    for (int c = 0; c < kLoginClients; ++c) common_->LogInPressed(c);
  }
  return true;
}

void ParamTree::ApplyToDecoder() {
  // The push reads the settings block, which only walks under this lock
  // write.
  std::unique_lock guard(lock_, std::defer_lock);
  if (!guard.try_lock_for(std::chrono::milliseconds(kLockWaitMs))) {
    Penwick::Log(Penwick::kLogError, "The settings were not pushed to the decoder: the parameter tree stayed busy");
    return;
  }
  ApplyToParSet();
  if (common_ != nullptr && common_->decoder) common_->decoder->ApplySettings();
}
