#pragma once
// The parameter tree of the decoder: every parameter node in build order
// (the registry of the parameter classes), the tree lock, and the settings
// save of the whole tree.
//
// The tree lock serialises saves, loads and the walks over the nodes, so a
// save never writes a half-changed value. It is recursive: an action that
// runs under it (a button press) may save.
#include <cstdint>
#include <string>

#include "model/SettingsFile.h"
#include "params/ParamRegistry.h"
#include "platform/Mutex.h"

class Model;
class TravoxParameters;

class ParamTree : public ParamRegistry {
 public:
  static constexpr int64_t kLockWaitMs = 10000;

  // An empty tree of the model; `common` is the parameter model whose
  // running records the builders and walks read and write (none in tests
  // that need only the nodes).
  explicit ParamTree(Model& model, TravoxParameters* common = nullptr);
  ~ParamTree() override;

  Model& model() const { return model_; }
  TravoxParameters* common() const { return common_; }
  platform::RecursiveTimedMutex& lock() { return lock_; }

  // Saves the whole tree to the named file: clears the Model's dirty flag
  // and wakes its auto-save thread, serialises under the tree lock (waiting
  // at most 10 s) and replaces the file. A failure is logged and sets the
  // dirty flag again, so the next auto-save tries again. A null name
  // serialises and writes nothing.
  bool SaveSettings(const char* fileName);
  // The file text of every stored parameter.
  void SerializeSettings(std::string& text);
  // The sections and keys of every stored node, in build order.
  virtual void CollectSettings(SettingsMap& map);

 private:
  Model& model_;
  TravoxParameters* common_;
  platform::RecursiveTimedMutex lock_;
};
