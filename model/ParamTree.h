#pragma once
// The parameter tree of the decoder: every parameter node in build order,
// the tree lock, and the settings save of the whole tree.
//
// The tree lock serialises saves, loads and the walks over the nodes, so a
// save never writes a half-changed value. It is recursive: an action that
// runs under it (a button press) may save.
#include <cstdint>
#include <string>

#include "model/SettingsFile.h"
#include "platform/Mutex.h"

class Model;

class ParamTree {
 public:
  static constexpr int64_t kLockWaitMs = 10000;

  explicit ParamTree(Model& model);
  virtual ~ParamTree();
  ParamTree(const ParamTree&) = delete;
  ParamTree& operator=(const ParamTree&) = delete;

  Model& model() const { return model_; }
  platform::RecursiveTimedMutex& lock() { return lock_; }

  // Saves the whole tree to the named file: clears the Model's dirty flag
  // and wakes its auto-save thread, serialises under the tree lock (waiting
  // at most 10 s) and replaces the file. A failure is logged and sets the
  // dirty flag again, so the next auto-save tries again. A null name
  // serialises and writes nothing.
  bool SaveSettings(const char* fileName);
  // The file text of every stored parameter.
  void SerializeSettings(std::string& text);
  // The sections and keys of every stored parameter.
  virtual void CollectSettings(SettingsMap& map);

  // Marks the page-layout flags of a client (the set of listed parameters
  // may have changed).
  virtual void MarkClientLayoutChanged(int32_t) {}

 private:
  Model& model_;
  platform::RecursiveTimedMutex lock_;
};
