#include "model/SettingsLoad.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/Logger.h"
#include "core/TravoxInstanceConfig.h"
#include "model/AccountIds.h"
#include "model/ModelCommon.h"
#include "model/ParamTree.h"
#include "params/Password.h"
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

namespace {

// One settings file as the load found it.
struct SettingsCandidate {
  std::string path;
  SettingsFileRead read;
  SettingsMap map;
  std::string problem;  // why a file that is there cannot be used; empty when it can
};

}  // namespace

size_t ParamTree::KnownSettingCount(const SettingsMap& map) const {
  size_t count = 0;
  for (const auto& node : nodes()) {
    if (!node->IsStored()) continue;
    for (int32_t v = 0; v < node->GetValueCount(); ++v) {
      const ParamNames* section = node->GetSectionNames();
      const ParamNames* setting = node->GetNames(v);
      if (section != nullptr && setting != nullptr && LookupSetting(map, *section, *setting) != nullptr) ++count;
    }
  }
  return count;
}

void ParamTree::ReportSettingsProblem(const std::string& text) {
  Penwick::Log(Penwick::kLogError, "{}", text);
  if (common_ != nullptr && common_->config) common_->config->messages.Log(kMessageError, "{}", text);
}

bool ParamTree::KeepUnusableFilesAside() {
  while (!keepAside_.empty()) {
    const std::string& path = keepAside_.front();
    const std::string aside = KeepSettingsFileAside(path);
    if (aside.empty()) {
      Penwick::Log(Penwick::kLogError,
                   "The settings are not saved: {} cannot be used and could not be kept aside ({}); the next save "
                   "tries again",
                   path, std::strerror(errno));
      return false;
    }
    Penwick::Log(Penwick::kLogWarning, "{} is kept as {}", path, aside);
    keepAside_.erase(keepAside_.begin());
  }
  return true;
}

void ParamTree::LoadSettings(const char* fileName) {
  std::unique_lock guard(lock_, std::defer_lock);
  if (!guard.try_lock_for(std::chrono::milliseconds(kLockWaitMs))) {
    ReportSettingsProblem(
        fmt::format("The settings were not loaded: the parameter tree stayed busy for {} s", kLockWaitMs / 1000));
    return;
  }
  const TreeFlagScope loadingNow(loading);
  // An update walk already under way ends within these polls.
  for (int i = 0; i < kBusyPolls && busy.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (fileName == nullptr || fileName[0] == '\0') {
    Penwick::Log(Penwick::kLogInfo, "No settings file: the built-in settings are used");
    return;
  }
  // The file, and its copy .bak, which a save that was cut short leaves as
  // the only complete one.
  settingsPath_ = fileName;
  if (std::string why; TakeUnsavedNote(settingsPath_, why)) {
    ReportSettingsProblem(fmt::format("Changes to the settings made before the program last stopped were not saved "
                                      "({}): they are lost",
                                      why.empty() ? std::string("no save went through") : why));
  }
  // The sections a save writes: a file cut short lacks the last of them.
  SettingsMap sections;
  CollectSettings(sections);
  SettingsCandidate files[2];
  files[0].path = fileName;
  files[1].path = files[0].path + ".bak";
  for (SettingsCandidate& f : files) {
    f.read = ReadOneSettingsFile(f.map, f.path, &sections);
    if (f.read.state == SettingsFileRead::State::kUnreadable) {
      f.problem = f.read.reason;
    } else if (f.read.state == SettingsFileRead::State::kRead && KnownSettingCount(f.map) == 0) {
      f.problem = f.read.bytes == 0 ? "it is empty" : "it holds no setting of this program";
    }
  }
  auto usable = [](const SettingsCandidate& f) {
    return f.read.state == SettingsFileRead::State::kRead && f.problem.empty();
  };
  auto whole = [&](const SettingsCandidate& f) { return usable(f) && f.read.cut.empty(); };
  // A whole file first; a file cut short only when there is no whole one,
  // since what it lacks would be saved as built-in values.
  const SettingsCandidate* chosen = whole(files[0])   ? &files[0]
                                    : whole(files[1]) ? &files[1]
                                    : usable(files[0]) ? &files[0]
                                    : usable(files[1]) ? &files[1]
                                                       : nullptr;
  if (chosen == &files[1] && usable(files[0])) files[0].problem = "it is " + files[0].read.cut;

  // A file that is there but cannot be used is never replaced by a save:
  // it goes aside first, and the user is told which file, why and where it
  // went.
  for (const SettingsCandidate& f : files) {
    if (f.problem.empty()) continue;
    // What runs instead, said with the file that would have been used.
    std::string outcome;
    if (&f == &files[0] || files[0].read.state == SettingsFileRead::State::kMissing) {
      outcome = chosen != nullptr ? fmt::format("; the settings of {} are used", chosen->path)
                                  : std::string("; the built-in settings are used");
    }
    const std::string aside = KeepSettingsFileAside(f.path);
    if (aside.empty()) {
      const int error = errno;
      keepAside_.push_back(f.path);
      ReportSettingsProblem(fmt::format(
          "The settings file {} cannot be used ({}){}. It could not be kept aside ({}), so the settings are not "
          "saved over it",
          f.path, f.problem, outcome, std::strerror(error)));
    } else {
      ReportSettingsProblem(
          fmt::format("The settings file {} cannot be used ({}){}. It is kept as {}", f.path, f.problem, outcome, aside));
    }
  }
  if (chosen == nullptr) {
    if (files[0].problem.empty() && files[1].problem.empty()) {
      Penwick::Log(Penwick::kLogInfo, "No settings file {} (nor its copy .bak): the built-in settings are used",
                   files[0].path);
    }
    return;
  }
  if (chosen == &files[1] && files[0].read.state == SettingsFileRead::State::kMissing) {
    ReportSettingsProblem(
        fmt::format("The settings file {} is missing: the settings of {} are used", files[0].path, files[1].path));
  }
  if (!chosen->read.cut.empty()) {
    ReportSettingsProblem(fmt::format("The settings file {} is {}. Its own settings are used; those it lacks keep "
                                      "their built-in values",
                                      chosen->path, chosen->read.cut));
  }
  // A fault ends the apply where it stands: what was set keeps its value,
  // and the program goes on.
  platform::RunGuarded("LoadTws", [&] { ApplyLoadedSettings(chosen->map); });
}

void ParamTree::SetStoredValues(const SettingsMap& map) {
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
      node->SetFromStoredText(v, text);
    }
  }
}

bool ParamTree::ApplyLoadedSettings(const SettingsMap& map) {
  {
    // The operator sees what was not taken in the message list too, not
    // only in the log: a value in the file that plays no part is easily
    // missed, and a cap keeps a broken file from filling the list.
    RejectedSettings rejected;
    SetStoredValues(map);
    if (common_ != nullptr && common_->config) {
      const std::vector<std::string>& lines = rejected.lines();
      for (size_t i = 0; i < lines.size() && i < kRejectedSettingsListed; ++i) {
        common_->config->messages.Log(kMessageWarning, "{}", lines[i]);
      }
      if (lines.size() > kRejectedSettingsListed) {
        common_->config->messages.Log(kMessageWarning, "{} more settings hold values that are not valid (see the log)",
                                      lines.size() - kRejectedSettingsListed);
      }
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
    CheckAdministratorLogIn();
  }
  return true;
}

void ParamTree::CheckAdministratorLogIn() {
  if (!common_->protection.oldValue) return;
  for (const UserAccount& u : common_->users) {
    const char* password = u.passwordHash.oldValue.c_str();
    if (u.enabled.oldValue && u.name.oldValue[0] != '\0' && u.masks[kMaskAdmin].oldValue == 3 &&
        (IsStoredPasswordHash(password) || IsPasswordDigest(password)))
      return;
  }
  const Param* protection = GetParam(account_ids::kProtection);
  ReportSettingsProblem(fmt::format(
      "Password protection is on, but no enabled account with administrator rights has a password: nobody can log "
      "in to the web interface. To recover, stop the program, set \"{}=0\" in section [{}] of {} and start it again",
      protection != nullptr ? protection->GetName(0) : "Password protection on",
      protection != nullptr ? protection->GetSectionName() : "",
      settingsPath_.empty() ? common_->settingsFile() : settingsPath_.c_str()));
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
