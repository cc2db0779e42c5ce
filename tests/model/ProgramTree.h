#pragma once
// The program's parameter tree on a parameter model with a recording
// decoder, optionally with the live RDS state (expansions on the caller's
// thread unless asked otherwise). Used by tests and benchmarks.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "composite/rds/RDS.h"
#include "core/TravoxInstanceConfig.h"
#include "model/DecoderParamTree.h"
#include "model/Model.h"
#include "model/ModelCommon.h"
#include "platform/CommandRunner.h"
#include "tests/model/FixtureTree.h"

struct ProgramTree {
  struct Options {
    std::vector<NetworkAdapterEntry> adapters;
    std::vector<SoundDevice> devices;
    bool rds = false;
    bool textThreads = false;
    // An instance configuration (192 kHz) for the status lines and the
    // measured values.
    bool instanceConfig = false;
    // Runs on the running set before the tree is built.
    std::function<void(ParSet&)> beforeBuild;
  };

  ProgramTree() : ProgramTree(Options{}) {}
  explicit ProgramTree(Options o) {
    auto d = std::make_unique<fixture::FakeDecoder>();
    decoder = d.get();
    common.decoder = std::move(d);
    common.adapters.Assign(std::move(o.adapters));
    if (o.instanceConfig) common.config = std::make_shared<TravoxInstanceConfig>(192000, 2040);
    if (o.rds) {
      RdsOptions options;
      options.textThreads = o.textThreads;
      common.parSet = std::make_unique<ParSet>(RDS::Create(options));
      if (!common.parSet->rds()) throw std::runtime_error("no RDS state");
      if (o.beforeBuild) o.beforeBuild(*common.parSet);
    }
    tree = std::make_unique<DecoderParamTree>(model, common, std::move(o.devices));
  }

  // The node of an id as its class (a test fault when there is none).
  template <typename T>
  T& P(int32_t id) {
    auto* p = dynamic_cast<T*>(tree->GetParam(id));
    if (!p) throw std::logic_error("no such node: " + std::to_string(id));
    return *p;
  }
  // Listed and shown.
  bool Listed(int32_t id) const { return tree->GetParam(id)->listed() && tree->GetParam(id)->shown(); }
  DecoderSettings& settings() { return *common.decoderSettings; }
  ParSet& set() { return *common.parSet; }
  RDS& rds() { return *common.parSet->rds(); }

  platform::RecordingCommandRunner runner;
  Model model;
  ModelCommon common{model, runner};
  fixture::FakeDecoder* decoder = nullptr;
  std::unique_ptr<DecoderParamTree> tree;
};
