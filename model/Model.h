#pragma once
// The Model: the first object the program creates and the last it destroys.
// It owns the parameter model (ModelCommon) and the parameter tree, carries
// the flags through which changes made by web clients reach the rest of the
// program, and runs the auto-save thread.
//
//     Model model;                                  // process-wide, SetTheModel(&model)
//     model.Start(std::move(common), std::move(tree));
//     ... web clients change parameters: NoteClientChange() ...
//     model.Stop();                                 // auto-save ended, tree and common gone
//
// Flags: `changed` (the running parameter set is behind the parameters,
// cleared by the parameter-set update) and `dirty` (the settings file is
// behind, cleared by a save and set again when the save fails). Every change
// made by a client sets both and signals the change event; the auto-save
// thread, at the lowest priority, saves once 30 s have passed without such a
// signal, so a burst of changes is saved once, 30 s after its last change.
// A save also signals the event, which starts the 30 s again. A failed save
// leaves `dirty` set and is tried again 30 s later.
//
// Threads: the flags are atomic; the auto-save thread takes the tree lock
// only inside the save.
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "params/ParamTypes.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Mutex.h"

class ModelCommon;
class ParamTree;

class Model final : public ParamOwner {
 public:
  static constexpr int64_t kAutoSaveQuietMs = 30000;

  explicit Model(const platform::Clock& clock = platform::DefaultClock());
  ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // Clears the state without touching the event or the thread: `changed`
  // false, no parameter model or tree, not running.
  void Reset();
  // Start-up: takes the parameter model and the tree (both built with this
  // Model), sets `dirty` false and `running` true, and starts the auto-save
  // thread at the lowest priority.
  void Start(std::unique_ptr<ModelCommon> common, std::unique_ptr<ParamTree> tree);
  // Ends the auto-save thread (no save of its own), then destroys the
  // parameter model and the tree, and resets. Safe to call twice.
  void Stop();

  // What the parameters need of their model (ParamOwner).
  bool IsRunning() const override { return running.load(std::memory_order_acquire); }
  void MarkClientLayoutChanged(int32_t client) override;
  void NoteClientChange() override;
  float DisplayDelay(int32_t client) const override;
  Param* FindParam(int32_t id) const override;

  // ---- Entry points of the web request handling ----
  // Each runs under the tree lock for its whole pass (waiting at most
  // treeLockWaitMs; on a time-out nothing is walked and the skip is logged) and
  // under a guard that reports an exception and returns as if done.
  //
  // Before a client's status is composed: the client's display delay back
  // to 0, the redraw walk and the synchronisation status lines, the display
  // histories prepared for the client (housekeeping, then the display
  // positions of the client's group), then the web walk. `client` is the
  // first index of the request's session, or 29 for a request without one.
  void prepareParSet(int32_t client);
  // After a request that changed values (while `changed` is set): clears
  // `changed`, then, in this order, the update walk (skipped while a
  // settings load runs), the copy into the running records and the
  // decoder's apply of the changed settings, and the web walk. A fault in
  // the update walk ends the pass there. When the tree lock stays busy,
  // `changed` is raised again so the next request tries again.
  void UpdateParSet();
  // The tree lock for a web worker while it applies a client's input to the
  // parameters, so no walk, save or load meets a half-applied request. The
  // lock owns the mutex only when it was had within timeoutMs; without it
  // the worker must leave the parameters alone.
  std::unique_lock<platform::RecursiveTimedMutex> LockTree(int64_t timeoutMs);
  // The longest the two entry points wait for the tree lock.
  int64_t treeLockWaitMs = 10000;

  // Wakes the auto-save thread (a change, a save or a stop).
  void SignalChange() { changeEvent_.Set(); }
  // Saves the whole tree to the settings file now; false when it failed.
  bool SaveSettings();

  ModelCommon* common() const { return common_.get(); }
  ParamTree* tree() const { return tree_.get(); }

  // Button actions (client = the pressing client's slot).
  void LogInPressed(int32_t client);
  void LogOutPressed(int32_t client);
  void ApplyUserChangesPressed(int32_t client);
  // "RESET COUNTERS": the RDS generator's sent-group counters to 0.
  void ResetCounters(int32_t client);
  // "Password to hash": a stream key derived from the typed stream password
  // becomes the key in force and the password field is emptied; an empty
  // password or a failed derivation changes nothing. Returns 0.
  int32_t PasswordToHash(int32_t client);
  // "Activate hash": the typed key (32 hexadecimal digits) becomes the key
  // in force and reaches the receiver; the typed field is emptied. A text
  // that is not a key changes nothing and gives false.
  bool ActivateHash(int32_t client);
  // Saves and restarts the machine; only for a client with admin edit
  // rights.
  void RebootPressed(int32_t client);

  std::atomic<bool> changed{false};
  std::atomic<bool> dirty{false};
  std::atomic<bool> stopAutoSave{false};
  std::atomic<bool> running{false};
  // Per client, the display delay in seconds the waveform displays apply.
  std::atomic<float> displayDelay[31] = {};

  // Rounds the auto-save thread has started (tests wait on it before they
  // move a fake clock on).
  uint64_t autoSaveRounds() const { return autoSaveRounds_.load(std::memory_order_acquire); }
  bool autoSaveRunning() const { return autoSaveThread_.joinable(); }

 private:
  void AutoSaveThread();
  // True when the change event came within the quiet time.
  bool WaitForChange();

  const platform::Clock& clock_;
  std::unique_ptr<ModelCommon> common_;
  std::unique_ptr<ParamTree> tree_;
  platform::Event changeEvent_;
  std::thread autoSaveThread_;
  std::atomic<uint64_t> autoSaveRounds_{0};
};

// The program's one Model (null before start-up and after the end).
Model* TheModel();
void SetTheModel(Model* model);
