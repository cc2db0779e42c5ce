#pragma once
// The text of an errno value, safe on any thread (no shared buffer).
#include <string.h>

inline const char* ErrnoText(int code) {
  const char* text = ::strerrordesc_np(code);
  return text != nullptr ? text : "Unknown error";
}
