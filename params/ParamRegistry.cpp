#include "params/ParamRegistry.h"

#include "params/LayoutParams.h"
#include "params/PFloat.h"
#include "params/TextFormat.h"

ParamRegistry::ParamRegistry()
    : byId_(kParamIdCount, nullptr),
      positionOf_(kParamIdCount, -1),
      formatBuffers_(new char[kFormatBufferSize * kFormatBufferCount]()) {}

ParamRegistry::~ParamRegistry() = default;

void ParamRegistry::Add(std::unique_ptr<Param> node, int32_t position) {
  if (!node) return;
  const int32_t id = node->id();
  if (id >= 0 && id < kParamIdCount && node->kind() != kKindCopy && !byId_[static_cast<size_t>(id)]) {
    byId_[static_cast<size_t>(id)] = node.get();
    positionOf_[static_cast<size_t>(id)] = position;
  }
  nodes_.push_back(std::move(node));
}

Param* ParamRegistry::GetParam(int32_t id) const {
  return id >= 0 && id < kParamIdCount ? byId_[static_cast<size_t>(id)] : nullptr;
}

PFloat* ParamRegistry::GetFloatParam(int32_t id) const { return dynamic_cast<PFloat*>(GetParam(id)); }

int32_t ParamRegistry::PositionOf(int32_t id) const {
  return id >= 0 && id < kParamIdCount ? positionOf_[static_cast<size_t>(id)] : -1;
}

bool ParamRegistry::PageExtent(int32_t id, size_t& first, size_t& end) const {
  if (id == kRootPageId) {
    first = 0;
    end = nodes_.size();
    return true;
  }
  const auto* header = dynamic_cast<const PSubLevel*>(GetParam(id));
  const int32_t position = PositionOf(id);
  if (!header || position < 0) return false;
  first = static_cast<size_t>(position) + 1;
  end = first;
  for (; end < nodes_.size(); ++end) {
    const auto* next = dynamic_cast<const PSubLevel*>(nodes_[end].get());
    if (next && next->level() <= header->level()) break;
  }
  return true;
}

char* ParamRegistry::NextFormatBuffer() {
  char* buffer = formatBuffers_.get() + static_cast<size_t>(nextFormatBuffer_) * kFormatBufferSize;
  nextFormatBuffer_ = (nextFormatBuffer_ + 1) % kFormatBufferCount;
  return buffer;
}

const char* ParamRegistry::FormatInt(const char* format, int32_t value) {
  char* buffer = NextFormatBuffer();
  FormatPrintf(buffer, kFormatBufferSize, format, {FormatArg::Int(value)});
  return buffer;
}

const char* ParamRegistry::FormatFloat(const char* format, float value) {
  char* buffer = NextFormatBuffer();
  FormatPrintf(buffer, kFormatBufferSize, format, {FormatArg::Double(value)});
  return buffer;
}
