#pragma once
// The parameter tree of the decoder: every parameter node in build order
// (the registry of the parameter classes) with the walk rules of each node,
// the tree lock, the walks, and the settings save of the whole tree.
//
// Building: BuildWithDummyClient runs the builders (BuildDecoderParams) with
// a fresh walk context; each builder appends its nodes with Append, which
// gives the node its build position and keeps its rules beside it.
//
// Walks (TreeWalk.h), each from a fresh context and under the tree lock:
// ApplyToParSet copies every setting into the running records, RedrawParSet
// and UpdateWalk bring the interface up to date, RebuildPageAccess gives
// every node its per-client rights, ApplyToParSetForWeb decides which nodes
// are in effect, RefreshWithDummyClient fills the displays after a load.
//
// The tree lock serialises saves, loads and walks, so neither a save nor a
// client sees a half-walked tree. It is recursive: an action that runs under
// it (a button press, a log-in) may walk or save. A walk or save that cannot
// get it within 10 s is skipped with a log line.
//
// The tree is also the account pages of the parameter model (AccountPages):
// error marks, texts and notes of the log-in and account parameters, found by
// their ids.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/AncillaryText.h"
#include "model/CommonBase.h"
#include "model/SettingsFile.h"
#include "model/SyncStatusLines.h"
#include "model/TreeWalk.h"
#include "params/PListManager.h"
#include "params/ParamRegistry.h"
#include "platform/Mutex.h"

class Model;
class TravoxParameters;
class PString;
class ParamTextfield;

// Raises a flag for the life of a scope and lowers it however the scope ends.
// Sequentially consistent: the load and the update walk each raise their
// flag and then look at the other's.
class TreeFlagScope {
 public:
  explicit TreeFlagScope(std::atomic<bool>& flag) : flag_(flag) { flag_.store(true); }
  ~TreeFlagScope() { flag_.store(false); }
  TreeFlagScope(const TreeFlagScope&) = delete;
  TreeFlagScope& operator=(const TreeFlagScope&) = delete;

 private:
  std::atomic<bool>& flag_;
};

class ParamTree : public ParamRegistry, public AccountPages {
 public:
  static constexpr int64_t kLockWaitMs = 10000;
  // Values of the settings file not taken that the message list names one
  // by one at the load (the rest are counted in one line).
  static constexpr size_t kRejectedSettingsListed = 10;

  // An empty tree of the model; `common` is the parameter model whose
  // running records the builders and walks read and write (none in tests
  // that need only the nodes). The tree becomes common's account pages.
  explicit ParamTree(Model& model, TravoxParameters* common = nullptr);
  ~ParamTree() override;

  Model& model() const { return model_; }
  TravoxParameters* common() const { return common_; }
  platform::RecursiveTimedMutex& lock() { return lock_; }

  // ---- Building ----
  // Runs the builders from a fresh context (no cursor: the list is empty),
  // then gives every node its page access.
  void BuildWithDummyClient();
  // Appends the decoder's nodes. The program's tree builds the decoder
  // catalogue; a tree without builders stays empty.
  virtual void BuildDecoderParams(TreeWalkContext& ctx);
  // Appends a node with its rules: Initialise, registration under its id
  // with the context's position, then position and cursor move on.
  template <typename T>
  T& Append(TreeWalkContext& ctx, std::unique_ptr<T> node, NodeRules rules = {}) {
    node->Initialise();
    T& ref = AddParam(std::move(node), ctx.position);
    rules_.resize(nodes().size());
    rules_.back() = std::move(rules);
    ++ctx.position;
    ctx.cursor = nodes().size();
    return ref;
  }
  // Adds a step to the rules of a node already built (by id); false when no
  // node has the id.
  bool AddStep(int32_t id, NodeStep step);

  // ---- Walks ----
  // A fresh context: position 0, cursor on the first node, the placeholder
  // section, the display level, the layout mode and copies of the clients'
  // rights words.
  TreeWalkContext MakeContext() const;
  // Runs a walk from the context's cursor to the last node under the tree
  // lock; false when the lock stayed busy (nothing walked) or a step threw
  // (the walk gave up; reported).
  bool Walk(WalkKind kind, TreeWalkContext& ctx);
  bool Walk(WalkKind kind) {
    TreeWalkContext ctx = MakeContext();
    return Walk(kind, ctx);
  }
  void ApplyToParSet() { Walk(WalkKind::kApply); }
  void RedrawParSet() { Walk(WalkKind::kRedraw); }
  void UpdateWalk() { Walk(WalkKind::kUpdate); }
  void RebuildPageAccess() { Walk(WalkKind::kAccess); }
  // The web walk: which nodes are in effect, what they show.
  bool ApplyToParSetForWeb() { return Walk(WalkKind::kWebCopy); }
  void ApplyToParSetForWebAll() { ApplyToParSetForWeb(); }
  bool RefreshWithDummyClient() { return Walk(WalkKind::kRefresh); }

  // ---- The model's entry points (Model::prepareParSet, UpdateParSet) ----
  // Before a client's status: the redraw walk, then the synchronisation
  // status lines. False when the walk did not run to its end.
  bool PrepareRedraw();
  // The update walk behind the `busy` flag; it gives way to a settings load
  // (skipped while `loading` is up, which counts as done). False when the
  // walk did not run to its end.
  bool RunUpdateWalk();
  // The status lines from what the synchronised outputs last posted; each
  // line's node is set only when its text changed.
  void UpdateSyncStatus();
  // The lines as last formatted (the display refresh shows them again).
  const SyncStatusLines& syncStatus() const { return syncStatus_; }

  // ---- Ancillary data of the stream ----
  // The decoder's callback (context: the tree): formats the data into the
  // tree's ancillary text, under that text's own lock; the walks hand the
  // latest text to the line "Last received ancillary data". Never waits for
  // the tree. Nothing happens without that line.
  static void ShowAncillaryData(int64_t value, const uint8_t* data, int32_t length, void* context);
  // The walks' step of the line: the latest text, when a newer one came.
  void PublishAncillaryText(Param& line);
  static constexpr int32_t kAncillaryLineId = 14619;

  // The display level (-1: no level threshold is ever reached) and the
  // layout mode the walks hand on.
  int32_t displayLevel = -1;
  int32_t layoutMode = 0;

  // ---- Settings ----
  // Saves the whole tree to the named file: clears the Model's dirty flag
  // and wakes its auto-save thread, serialises under the tree lock (waiting
  // at most 10 s) and replaces the file. A failure is logged and sets the
  // dirty flag again, so the next auto-save tries again; it is also an
  // error-list entry, and a note beside the file says it at the next start
  // should no save go through before the program stops. A null name
  // serialises and writes nothing.
  bool SaveSettings(const char* fileName);
  // The file text of every stored parameter.
  void SerializeSettings(std::string& text);
  // The sections and keys of every stored node, in build order.
  virtual void CollectSettings(SettingsMap& map);

  // ---- Settings load (SettingsLoad.h) ----
  // Loads the settings file into the stored nodes, under the tree lock
  // (waiting at most 10 s; the load is skipped with a log line when it stays
  // busy) with `loading` raised. NAME is used when it holds at least one
  // setting of the tree and is whole (SettingsCutText), else NAME.bak when
  // that is; a file cut short only when neither is whole, with an error line
  // and error-list entry saying what it lacks; without any nothing changes.
  // A NAME that is cut short beside a whole NAME.bak, or a NAME or NAME.bak
  // that is there but cannot be read or holds no setting, is never replaced
  // or deleted by a save: it is kept
  // aside (KeepSettingsFileAside) with an error line and an error-list entry
  // naming the file and the reason; should that move fail, it is tried again
  // before each save, and no save is made until it succeeds. A fault in the
  // apply is reported and ends it where it stands.
  void LoadSettings(const char* fileName);
  // How many of the stored nodes' values the map holds.
  size_t KnownSettingCount(const SettingsMap& map) const;
  // Sets every stored node from the map (a node the map does not name keeps
  // its value), then copies the parameters into the running records and the
  // decoder, drops the pending account edits, refreshes the displays and
  // evaluates every client's log-in again. True when it ran to its end.
  bool ApplyLoadedSettings(const SettingsMap& map);
  // Its first step: every stored node from the map, by its section and
  // setting names (text values decoded as the file's version asks).
  void SetStoredValues(const SettingsMap& map);
  // The copy walk into the running records, then the decoder's apply, both
  // under the tree lock (skipped with a log line when it stays busy).
  void ApplyToDecoder();
  // The load and the update walks keep apart through these two flags: the
  // load raises `loading` and then waits (at most kBusyPolls ms) while
  // `busy` is up; an update walk raises `busy` (TreeFlagScope) and skips its
  // work while `loading` is up.
  static constexpr int kBusyPolls = 100;
  std::atomic<bool> loading{false};
  std::atomic<bool> busy{false};

  // ---- Account pages (found by id; a missing node is skipped) ----
  void SetLoginNameError(int client, bool on) override;
  void SetLoginPasswordError(int client, bool on) override;
  void ClearLoginFieldTexts(int client) override;
  void SetLoggedInAs(int client, const char* name) override;
  void ShowRightsIssue(int client, bool shown) override;
  void SetAccountNameError(int account, bool on) override;
  void SetAccountPasswordErrors(int account, bool on) override;
  AccountEdit ReadAccountEdit(int account) override;
  void SetProtectionParam(bool on) override;
  void SetSavedAccountEnabled(int account, bool on) override;
  void WriteAccountParams(int account, const UserAccount& record) override;
  void RefreshClientAccess() override;

  // ---- List entries (the list parameters' entry operations) ----
  // Stream ports: the four parameters of an entry and the running side
  // (listening source, pushed values, DecoderSettings).
  ListEntryOps PortListOps();
  void ClearPortEntry(int64_t entry);
  void MovePortEntry(int64_t from, int64_t to);
  void SetPortEntryActive(int64_t entry, bool active);
  // RDS other-network items: thirteen parameters per entry.
  ListEntryOps EonListOps();
  void ClearEonEntry(int64_t entry);
  void MoveEonEntry(int64_t from, int64_t to);
  void SetEonEntryActive(int64_t entry, bool active);
  // User accounts: the editor's six parameters and the account record.
  ListEntryOps AccountListOps();
  void ClearUserAccount(int64_t entry);
  void MoveUserAccount(int64_t from, int64_t to);
  void SetUserAccountActive(int64_t entry, bool active);

  // Sets a text field's error mark; a change marks the field for clients 0
  // to 29 (the any-client flag keeps its value) so they fetch it again.
  void SetErrorMark(int32_t id, bool on);
  // The text field of a node, or null.
  ParamTextfield* TextFieldOf(int32_t id) const;

 private:
  Model& model_;
  TravoxParameters* common_;
  platform::RecursiveTimedMutex lock_;
  std::vector<NodeRules> rules_;
  SyncStatusLines syncStatus_;
  AncillaryText ancillaryText_;
  uint32_t ancillarySeen_ = 0;
  // Settings files that could not be used and are still to be kept aside
  // before a save may write (see LoadSettings).
  std::vector<std::string> keepAside_;
  // The settings file the last load read (or looked for).
  std::string settingsPath_;

  // Moves the files of keepAside_ aside; false (with an error line) while
  // one of them cannot be moved.
  bool KeepUnusableFilesAside();
  // Error line and error-list entry.
  void ReportSettingsProblem(const std::string& text);
  // A save that did not go through (its log line written): the error-list
  // entry, the dirty flag raised again and the note for the next start
  // (NoteUnsavedSettings). Returns false.
  bool SaveFailed(const char* fileName, const std::string& failure);
  // Protection on without an account that can log in with administrator
  // rights: says so, and how to recover.
  void CheckAdministratorLogIn();
};
