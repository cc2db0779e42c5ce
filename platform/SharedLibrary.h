#pragma once
// Libraries loaded at run time (the sound-file library), by exact soname
// from the system's library paths only: a name with a '/' is refused, so a
// library in the working directory or any other folder is never picked up.
#include <string>

namespace platform {

class SharedLibrary {
 public:
  SharedLibrary() = default;
  ~SharedLibrary() { Close(); }
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // False with Error() set when the library cannot be loaded.
  bool Open(const std::string& soname);
  void Close();
  bool IsOpen() const { return handle_ != nullptr; }
  // Null (with Error() set) when the library has no such symbol.
  void* Symbol(const char* name);
  template <typename Fn>
  Fn Function(const char* name) {
    return reinterpret_cast<Fn>(Symbol(name));
  }
  const std::string& Error() const { return error_; }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace platform
