/*
 * Carries the web server's calls over to the Model, its ModelCommon and its parameter tree. The
 * pointers to the last two are fetched anew in each call that needs them and may be null, which
 * the methods that use them answer with an early return or a default. Work on shared state mostly
 * goes through the tree lock, which is waited for with a limit, so each such method also has an
 * outcome for a lock it did not get.
 */
#include "web/ModelWebModel.h"

#include <memory>

#include "core/Logger.h"
#include "core/TravoxInstanceConfig.h"
#include "dsp/InterfaceSampleHook.h"
#include "dsp/OldSamples.h"
#include "model/Model.h"
#include "model/ModelCommon.h"
#include "model/ParamTree.h"
#include "params/PInt.h"
#include "platform/Mutex.h"

namespace web {

bool ModelWebModel::IsReady() { return model_.common() != nullptr && model_.tree() != nullptr && model_.IsRunning(); }

std::string ModelWebModel::WhiteListText() {
  // Guards the cached text and stays held during the wait for the tree lock, so callers arriving
  // together queue behind one another's wait. Until a first read succeeds the text is empty.
  std::lock_guard guard(whiteListMutex_);
  ModelCommon* common = model_.common();
  ParamTree* tree = model_.tree();
  if (common == nullptr || tree == nullptr) return whiteList_;
  auto lock = platform::LockFor(tree->lock(), kWhiteListLockMs);
  if (lock.owns_lock()) whiteList_ = common->webWhiteList;
  return whiteList_;
}

std::string ModelWebModel::LogFolder() {
  const ModelCommon* common = model_.common();
  return common != nullptr ? std::string(common->paths.logFolder) : std::string();
}

ParamRegistry* ModelWebModel::Params() { return model_.tree(); }

void ModelWebModel::WaitForDisplay(int32_t client, int timeoutMs) {
  const ModelCommon* common = model_.common();
  if (common == nullptr || !common->config) return;
  // A copy: the hook stays alive for the wait.
  const std::shared_ptr<SampleHook> hook = common->config->sampleHooks.Get(kDisplayHookSlot);
  // An empty slot or a hook of another type gives null here, and the call returns without waiting.
  if (const auto* display = dynamic_cast<const InterfaceSampleHook*>(hook.get())) {
    if (display->history()) display->history()->WaitForSamples(client, timeoutMs);
  }
}

void ModelWebModel::PrepareClient(int32_t client) {
  ModelCommon* common = model_.common();
  ParamTree* tree = model_.tree();
  if (common == nullptr || tree == nullptr) return;
  if (common->config) {
    auto lock = model_.LockTree(model_.treeLockWaitMs);
    // If the lock stays busy, both parameters keep their earlier values and the request goes on
    // with them.
    if (lock.owns_lock()) {
      const PacketTimingHistory& timing = common->config->packetTiming;
      if (auto* p = dynamic_cast<PInt*>(tree->GetParam(kStreamStateId))) p->SetValue(timing.streamState.load());
      if (auto* p = dynamic_cast<PInt*>(tree->GetParam(kPlayingNowId))) p->SetValue(timing.outputState.load());
    }
  }
  // Runs after the lock above is released, and also when that lock was not obtained or there is no
  // configuration.
  model_.prepareParSet(client);
}

void ModelWebModel::SetClientAddress(int32_t client, const char* address) {
  ModelCommon* common = model_.common();
  if (common == nullptr) return;
  // The log-ins read it under the tree lock.
  auto lock = model_.LockTree(model_.treeLockWaitMs);
  if (lock.owns_lock()) common->SetClientAddress(client, address);
}

void ModelWebModel::SetClientSession(int32_t client, int32_t session) {
  ModelCommon* common = model_.common();
  if (common == nullptr) return;
  // The log-ins read it under the tree lock. Without the lock the session
  // table still refuses a held id, ending the session instead.
  auto lock = model_.LockTree(model_.treeLockWaitMs);
  if (lock.owns_lock()) common->SetClientSession(client, session);
}

// The lock is handed to the caller, so on true the tree stays locked after the return until the
// caller lets go. On false the caller holds nothing and must not apply the input.
bool ModelWebModel::LockInput(InputLock& lock) {
  lock = model_.LockTree(model_.treeLockWaitMs);
  if (lock.owns_lock()) return true;
  Penwick::Log(Penwick::kLogError, "A web client's input was not applied: the parameter tree stayed busy");
  return false;
}

// Takes no tree lock itself. The update depends on the changed flag and comes first; the walk over
// the parameters runs either way.
void ModelWebModel::FinishClientRequest() {
  ParamTree* tree = model_.tree();
  if (tree == nullptr) return;
  if (model_.changed.load()) model_.UpdateParSet();
  tree->ApplyToParSetForWeb();
}

bool ModelWebModel::StartSessionClient(int32_t client) {
  ParamTree* tree = model_.tree();
  ModelCommon* common = model_.common();
  if (tree == nullptr || common == nullptr) return false;
  auto lock = model_.LockTree(model_.treeLockWaitMs);
  if (!lock.owns_lock()) {
    Penwick::Log(Penwick::kLogError, "A new web session was not opened: the parameter tree stayed busy");
    return false;
  }
  for (const auto& node : tree->nodes()) {
    // Marks the lists for this client alone. The range includes both ends, so an enumeration kind
    // numbered outside 12 to 14 would have to be added here.
    if (node->kind() >= 12 && node->kind() <= 14) node->MarkOptionsChanged(client);
  }
  // Log-in state is kept by client number, so without this a log-in left under the number would
  // pass to the new session.
  common->LogOutPressed(client);
  return true;
}

bool ModelWebModel::ClientLoggedIn(int32_t client) {
  ModelCommon* common = model_.common();
  // The range check must come before loggedIn is indexed.
  if (common == nullptr || client < 0 || client >= kLoginClients) return false;
  auto lock = model_.LockTree(model_.treeLockWaitMs);
  return !lock.owns_lock() || common->loggedIn[client];
}

// An empty result stands for no parameter model, a client out of range, the sessionless client or
// a busy lock; the caller cannot tell them apart.
std::string ModelWebModel::LoginChallenge(int32_t client) {
  ModelCommon* common = model_.common();
  // The remote-control client never logs in.
  if (common == nullptr || client < 0 || client >= kLoginClients || client == kSessionlessClient) return {};
  auto lock = model_.LockTree(model_.treeLockWaitMs);
  return lock.owns_lock() ? common->IssueLoginChallenge(client) : std::string();
}

// Gives 0 without a parameter model or when the lock stays busy; ModelCommon is then not asked at
// all.
int32_t ModelWebModel::TakeNextSession(int32_t client) {
  ModelCommon* common = model_.common();
  if (common == nullptr) return 0;
  auto lock = model_.LockTree(model_.treeLockWaitMs);
  return lock.owns_lock() ? common->TakeNextSession(client) : 0;
}

}  // namespace web
