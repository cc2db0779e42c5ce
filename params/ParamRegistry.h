#pragma once
// The part of the parameter tree that the parameter classes define: the
// build-order list of every node, the table from id to parameter with each
// id's build position, the per-client text area handed to every parameter,
// the per-client page-layout flags, and eight rotating format buffers for the
// builders. The tree of the parameter model derives from it.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "params/Param.h"

class PFloat;

class ParamRegistry {
 public:
  static constexpr size_t kFormatBufferSize = 16386;
  static constexpr int kFormatBufferCount = 8;
  static constexpr int32_t kRootPageId = 10387;

  ParamRegistry();
  virtual ~ParamRegistry();
  ParamRegistry(const ParamRegistry&) = delete;
  ParamRegistry& operator=(const ParamRegistry&) = delete;

  // Appends a node to the build order (the registry owns it from now on).
  // Its id enters the id table, with `position`, unless the id is -1, the
  // node is a placeholder (kind 43), the id is out of range or already taken
  // (the first node keeps it). Returns the node for further setting.
  template <typename T>
  T& AddParam(std::unique_ptr<T> node, int32_t position) {
    T& ref = *node;
    Add(std::unique_ptr<Param>(std::move(node)), position);
    return ref;
  }

  // The node registered under an id; null for ids outside 0..14648 or free.
  Param* GetParam(int32_t id) const;
  // The float parameter under an id, or null.
  PFloat* GetFloatParam(int32_t id) const;
  // The build position recorded for an id; -1 when none.
  int32_t PositionOf(int32_t id) const;
  const std::vector<std::unique_ptr<Param>>& nodes() const { return nodes_; }

  // The nodes of a page: those after its header up to, not including, the
  // next page header of the same or a smaller level; the root page stands for
  // every node. False (and nothing) for an id that is neither.
  bool PageExtent(int32_t id, size_t& first, size_t& end) const;

  // Formats one integer with a printf-style format into the next of eight
  // rotating buffers; the text stays valid for the next seven calls.
  const char* FormatInt(const char* format, int32_t value);
  // The same for a float (passed on as double).
  const char* FormatFloat(const char* format, float value);

  ClientTextArea& clientText() { return clientText_; }
  // Marks a client's page-layout flags by the marking rule.
  void MarkClientLayoutChanged(int32_t client) { pageLayoutChanged.Mark(client); }
  // One flag per client: the set of listed parameters may have changed. All
  // set once the tree is built.
  ClientFlags pageLayoutChanged{true};

 private:
  void Add(std::unique_ptr<Param> node, int32_t position);
  char* NextFormatBuffer();

  ClientTextArea clientText_;
  std::vector<std::unique_ptr<Param>> nodes_;
  std::vector<Param*> byId_;
  std::vector<int32_t> positionOf_;
  std::unique_ptr<char[]> formatBuffers_;
  int nextFormatBuffer_ = 0;
};
