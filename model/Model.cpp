#include "model/Model.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>

#include <sodium.h>

#include <cstring>
#include <string>

#include "core/Logger.h"
#include "core/TravoxInstanceConfig.h"
#include "model/WalkRules.h"
#include "params/PString.h"
#include "reception/StreamProtection.h"
#include "model/ModelCommon.h"
#include "model/ParamTree.h"
#include "platform/CrashGuard.h"
#include "platform/HeldLocks.h"
#include "platform/Thread.h"

namespace {

std::atomic<Model*> g_model{nullptr};

}  // namespace

Model* TheModel() { return g_model.load(std::memory_order_acquire); }
void SetTheModel(Model* model) { g_model.store(model, std::memory_order_release); }

Model::Model(const platform::Clock& clock) : clock_(clock), changeEvent_(clock) { Reset(); }

Model::~Model() {
  if (running.load() || autoSaveThread_.joinable() || common_ || tree_) Stop();
}

void Model::Reset() {
  // The parameter model and the tree are already gone (Stop moved them out).
  changed.store(false);
  running.store(false);
}

void Model::Start(std::unique_ptr<ModelCommon> common, std::unique_ptr<ParamTree> tree) {
  if (autoSaveThread_.joinable()) Stop();
  common_ = std::move(common);
  tree_ = std::move(tree);
  dirty.store(false);
  running.store(true, std::memory_order_release);
  stopAutoSave.store(false);
  autoSaveThread_ = std::thread([this] {
    platform::ThreadActivity activity("Model AutoSave");
    AutoSaveThread();
  });
}

void Model::AutoSaveThread() {
  platform::SetCurrentThreadPriority(platform::kPriorityLowest);
  // An exception ends the auto-save after one report; the program goes on.
  platform::RunGuarded("Model AutoSave", [this] {
    while (!stopAutoSave.load(std::memory_order_acquire)) {
      if (WaitForChange()) continue;  // a change, a save or a stop
      if (stopAutoSave.load(std::memory_order_acquire) || !dirty.load(std::memory_order_acquire)) continue;
      if (common_ && common_->saveEnabled) {
        SaveSettings();  // a failure sets dirty again: tried 30 s later
      } else {
        dirty.store(false, std::memory_order_release);
      }
    }
  });
  stopAutoSave.store(false, std::memory_order_release);
}

bool Model::WaitForChange() {
  // The quiet time is measured from one deadline in slices of at most a
  // second, so a clock that moves while the wait starts shifts it by a slice
  // at most.
  const int64_t deadline = clock_.SteadyNs() + kAutoSaveQuietMs * 1'000'000;
  autoSaveRounds_.fetch_add(1, std::memory_order_acq_rel);
  for (;;) {
    const int64_t leftMs = (deadline - clock_.SteadyNs() + 999'999) / 1'000'000;
    if (leftMs <= 0) return false;
    if (changeEvent_.Wait(std::min<int64_t>(leftMs, 1000))) return true;
  }
}

void Model::Stop() {
  stopAutoSave.store(true, std::memory_order_release);
  SignalChange();
  if (autoSaveThread_.joinable()) autoSaveThread_.join();
  running.store(false, std::memory_order_release);
  std::unique_ptr<ModelCommon> common = std::move(common_);
  std::unique_ptr<ParamTree> tree = std::move(tree_);
  // The stream side no longer writes into the tree.
  if (common && common->decoder) common->decoder->SetAncillaryCallback(nullptr, tree.get());
  if (common) common->AttachPages(nullptr);
  common.reset();
  tree.reset();
  Reset();
}

void Model::MarkClientLayoutChanged(int32_t client) {
  if (tree_) tree_->MarkClientLayoutChanged(client);
}

void Model::NoteClientChange() {
  changed.store(true, std::memory_order_release);
  dirty.store(true, std::memory_order_release);
  SignalChange();
}

Param* Model::FindParam(int32_t id) const { return tree_ ? tree_->GetParam(id) : nullptr; }

float Model::DisplayDelay(int32_t client) const {
  return client >= 0 && client < kClientCount ? displayDelay[client].load(std::memory_order_relaxed) : 0.0f;
}

void Model::prepareParSet(int32_t client) {
  platform::RunGuarded("Preparing ParSet for redraw (Model::prepareParSet)", [&] {
    if (client >= 0 && client < kClientCount) displayDelay[client].store(0.0f, std::memory_order_relaxed);
    ParamTree* tree = tree_.get();
    if (tree == nullptr) return;
    auto lock = platform::LockFor(tree->lock(), treeLockWaitMs);
    if (!lock.owns_lock()) {
      Penwick::Log(Penwick::kLogError, "Client {} not prepared: the parameter tree stayed busy", client);
      return;
    }
    tree->PrepareRedraw();
    if (common_) common_->PrepareClientParSet(client);
    tree->ApplyToParSetForWeb();
  });
}

void Model::UpdateParSet() {
  platform::RunGuarded("Parset update by model", [&] {
    ParamTree* tree = tree_.get();
    if (tree == nullptr || !common_) return;
    changed.store(false);
    auto lock = platform::LockFor(tree->lock(), treeLockWaitMs);
    if (!lock.owns_lock()) {
      changed.store(true);
      Penwick::Log(Penwick::kLogError, "Changed settings not applied yet: the parameter tree stayed busy");
      return;
    }
    if (!tree->RunUpdateWalk()) return;
    tree->ApplyToDecoder();
    tree->ApplyToParSetForWeb();
  });
}

std::unique_lock<platform::RecursiveTimedMutex> Model::LockTree(int64_t timeoutMs) {
  if (!tree_) return {};
  return platform::LockFor(tree_->lock(), timeoutMs);
}

bool Model::SaveSettings() {
  if (!tree_ || !common_) return false;
  return tree_->SaveSettings(common_->settingsFile());
}

namespace {

// Runs an account action under the tree lock, so it never meets a save, a
// load or a walk halfway. The action lets go of the lock, every level the
// thread holds, only for its password work (model/PasswordWork.h), which it
// makes from copies.
template <typename Fn>
void UnderTreeLock(ParamTree* tree, const char* what, Fn&& fn) {
  if (tree == nullptr) return;
  std::unique_lock guard(tree->lock(), std::defer_lock);
  if (!guard.try_lock_for(std::chrono::milliseconds(ParamTree::kLockWaitMs))) {
    Penwick::Log(Penwick::kLogError, "{} not done: the parameter tree stayed busy", what);
    return;
  }
  unsigned levels = 0;
  const platform::HeldLock held([&] { levels = tree->lock().Suspend(); }, [&] { tree->lock().Resume(levels); },
                                platform::HeldLock::kWorkMayLetGo);
  fn();
}

}  // namespace

void Model::LogInPressed(int32_t client) {
  if (common_) UnderTreeLock(tree_.get(), "Log-in", [&] { common_->LogInPressed(client); });
}

void Model::LogOutPressed(int32_t client) {
  if (common_) UnderTreeLock(tree_.get(), "Log-out", [&] { common_->LogOutPressed(client); });
}

void Model::ApplyUserChangesPressed(int32_t client) {
  if (common_) UnderTreeLock(tree_.get(), "Account change", [&] { common_->ApplyUserChanges(client); });
}

void Model::ResetCounters(int32_t /*client*/) {
  if (common_) common_->ResetCounters();
}

void Model::RebootPressed(int32_t client) {
  if (!common_) return;
  if (!common_->HasAdminEditRights(client)) {
    Penwick::Log(Penwick::kLogWarning, "Web client {}: restart refused, it needs admin edit rights", client);
    return;
  }
  common_->Reboot();
}

namespace {

constexpr int32_t kIdStreamKey = 5350;
constexpr int32_t kIdStreamPassword = 11284;
constexpr int32_t kIdNewStreamKey = 11286;

// The current text of a text node, or `fallback` when the tree has none.
std::string TextOf(ParamTree& tree, int32_t id, const char* fallback) {
  if (auto* node = dynamic_cast<TextParam*>(tree.GetParam(id))) return node->GetValue(5);
  return fallback;
}

void SetText(ParamTree& tree, int32_t id, const char* text) {
  if (auto* node = dynamic_cast<TextParam*>(tree.GetParam(id))) node->SetValue(text);
}

void Forget(std::string& secret) {
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace

int32_t Model::PasswordToHash(int32_t /*client*/) {
  TravoxParameters* c = common_.get();
  if (c == nullptr || !c->decoderSettings) return 0;
  UnderTreeLock(tree_.get(), "Stream key from password", [&] {
    DecoderSettings& s = *c->decoderSettings;
    // The field itself: a press can come in the same request as the typing,
    // before the parameter copy has run.
    std::string password = TextOf(*tree_, kIdStreamPassword, s.streamPassword);
    if (password.empty()) return;
    std::string key = c->decoder ? c->decoder->DeriveStreamKey(password) : std::string();
    Forget(password);
    if (c->decoder) c->decoder->ApplySettings();
    if (key.empty()) {
      Penwick::Log(Penwick::kLogWarning, "No stream key could be derived from the password; the key in force stays");
      return;
    }
    CopyBounded(s.streamKey, sizeof s.streamKey, key.c_str());
    SetText(*tree_, kIdStreamKey, s.streamKey);
    sodium_memzero(s.streamPassword, sizeof s.streamPassword);
    SetText(*tree_, kIdStreamPassword, "");
    Forget(key);
  });
  return 0;
}

bool Model::ActivateHash(int32_t /*client*/) {
  TravoxParameters* c = common_.get();
  if (c == nullptr || !c->decoderSettings) return false;
  bool taken = false;
  UnderTreeLock(tree_.get(), "Stream key activation", [&] {
    DecoderSettings& s = *c->decoderSettings;
    // Whole: a text longer than a key is no key (its first 32 digits are not
    // what was typed).
    std::string key = TextOf(*tree_, kIdNewStreamKey, s.newStreamHash);
    if (!IsStreamKeyText(key, c->config.get())) {
      Forget(key);
      return;
    }
    CopyBounded(s.streamKey, sizeof s.streamKey, key.c_str());
    SetText(*tree_, kIdStreamKey, s.streamKey);
    sodium_memzero(s.newStreamHash, sizeof s.newStreamHash);
    SetText(*tree_, kIdNewStreamKey, "");
    // The parameter copy sees the key already in the block, so the receiver
    // is given it here.
    if (c->decoder) c->decoder->SetStreamKeyText(s.streamKey);
    Forget(key);
    taken = true;
  });
  return taken;
}
