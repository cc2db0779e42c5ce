#include "params/ParamHooks.h"

#include <fmt/format.h>

#include <atomic>

namespace {
std::atomic<ParamIdNameFunction> g_idName{nullptr};
}  // namespace

void SetParamIdNameFunction(ParamIdNameFunction function) { g_idName.store(function, std::memory_order_release); }

std::string ParamIdText(int32_t id) {
  if (ParamIdNameFunction f = g_idName.load(std::memory_order_acquire)) {
    if (const char* name = f(id)) return name;
  }
  return fmt::format("id {}", id);
}
