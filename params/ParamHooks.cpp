#include "params/ParamHooks.h"

#include <fmt/format.h>

#include <atomic>

namespace {
std::atomic<ParamIdNameFunction> g_idName{nullptr};
std::atomic<ParamIdNameFunction> g_popupIdName{nullptr};

std::string IdText(const std::atomic<ParamIdNameFunction>& lookup, int32_t id) {
  if (ParamIdNameFunction f = lookup.load(std::memory_order_acquire)) {
    if (const char* name = f(id)) return name;
  }
  return fmt::format("id {}", id);
}

}  // namespace

void SetParamIdNameFunction(ParamIdNameFunction function) { g_idName.store(function, std::memory_order_release); }
void SetPopupParamIdNameFunction(ParamIdNameFunction function) {
  g_popupIdName.store(function, std::memory_order_release);
}

std::string ParamIdText(int32_t id) { return IdText(g_idName, id); }
std::string PopupIdText(int32_t id) { return IdText(g_popupIdName, id); }
