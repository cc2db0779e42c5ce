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
