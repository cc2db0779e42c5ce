/*
 * Wraps one dlopen handle and turns the loader's messages into the text that Error returns.
 */
#include "platform/SharedLibrary.h"

#include <dlfcn.h>

namespace platform {

namespace {
std::string DlError(const char* fallback) {
  // dlerror clears its message when read, so it is called once and the pointer kept.
  const char* e = ::dlerror();
  return e != nullptr ? e : fallback;
}
}  // namespace

bool SharedLibrary::Open(const std::string& soname) {
  Close();
  if (soname.empty() || soname.find('/') != std::string::npos) {
    error_ = "not a library name: \"" + soname + "\"";
    return false;
  }
  // RTLD_NOW makes unresolved functions fail here instead of at their first call.
  handle_ = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    error_ = DlError("cannot load the library");
    return false;
  }
  error_.clear();
  return true;
}

// Pointers obtained from Symbol must not be used after this.
void SharedLibrary::Close() {
  if (handle_ != nullptr) ::dlclose(handle_);
  handle_ = nullptr;
}

void* SharedLibrary::Symbol(const char* name) {
  if (handle_ == nullptr) {
    error_ = "library not loaded";
    return nullptr;
  }
  ::dlerror();
  void* p = ::dlsym(handle_, name);
  if (p == nullptr) error_ = DlError("symbol not found");
  return p;
}

}  // namespace platform
