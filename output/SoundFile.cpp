/*
 * Reads sound files through a library loaded at run time. SoundFile opens and checks the path
 * itself, then hands the library a C FILE as the user pointer of five callbacks, so the library
 * does its reading through that FILE. The loader's calls first run EnsureLoaded and, without the
 * library, return a failure value instead of calling through a null pointer. Closing goes handle
 * first, FILE second, because the handle works on the FILE.
 */
#include "output/SoundFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/ErrorText.h"

// ------------------------------------------------------------------- loader

LibsndFileLoaderImplementation::LibsndFileLoaderImplementation(std::string name) : soname(std::move(name)) {}

// Once the module is open the lookups are not repeated, so a library that lacks a needed function
// leaves this loader unavailable from then on.
void LibsndFileLoaderImplementation::EnsureLoaded() {
  if (module.IsOpen()) return;
  if (!module.Open(soname)) {
    // Nothing is held, so the next call tries again.
    available = false;
    return;
  }
  sfOpen = module.Function<decltype(sfOpen)>("sf_open");
  sfOpenVirtual = module.Function<decltype(sfOpenVirtual)>("sf_open_virtual");
  sfClose = module.Function<decltype(sfClose)>("sf_close");
  sfStrerror = module.Function<decltype(sfStrerror)>("sf_strerror");
  sfSeek = module.Function<decltype(sfSeek)>("sf_seek");
  sfReadfFloat = module.Function<decltype(sfReadfFloat)>("sf_readf_float");
  // Reading through the virtual I/O needs every function but sf_open.
  available = sfOpenVirtual != nullptr && sfClose != nullptr && sfStrerror != nullptr && sfSeek != nullptr &&
              sfReadfFloat != nullptr;
}

SNDFILE* LibsndFileLoaderImplementation::Open(const char* path, int mode, SF_INFO* info) {
  EnsureLoaded();
  // sf_open is not part of `available`, so it needs its own null check.
  if (!available || sfOpen == nullptr) return nullptr;
  return sfOpen(path, mode, info);
}

SNDFILE* LibsndFileLoaderImplementation::OpenVirtual(SF_VIRTUAL_IO* io, int mode, SF_INFO* info, void* userData) {
  EnsureLoaded();
  if (!available) return nullptr;
  return sfOpenVirtual(io, mode, info, userData);
}

// A handle exists only while the library is available; the checks below
// only keep a caller's mistake from calling through a null pointer.
int LibsndFileLoaderImplementation::Close(SNDFILE* handle) {
  EnsureLoaded();
  return available ? sfClose(handle) : SF_ERR_SYSTEM;
}

const char* LibsndFileLoaderImplementation::ErrorString(SNDFILE* handle) {
  EnsureLoaded();
  return available ? sfStrerror(handle) : kSoundFileLibraryMissing;
}

int64_t LibsndFileLoaderImplementation::Seek(SNDFILE* handle, int64_t frames, int whence) {
  EnsureLoaded();
  return available ? sfSeek(handle, frames, whence) : -1;
}

int64_t LibsndFileLoaderImplementation::ReadFramesFloat(SNDFILE* handle, float* buffer, int64_t frames) {
  EnsureLoaded();
  // Without the library this reads as 0 frames, which a caller cannot tell from the end of the
  // file.
  return available ? sfReadfFloat(handle, buffer, frames) : 0;
}

// ------------------------------------------------------- virtual I/O on FILE

namespace {

// Measures by seeking to the end, then puts the position back, since the library's next read goes
// on from there.
sf_count_t FileLength(void* user) {
  auto* f = static_cast<std::FILE*>(user);
  if (f == nullptr) return 0;
  const off_t at = ::ftello(f);
  if (::fseeko(f, 0, SEEK_END) != 0) return 0;
  const off_t length = ::ftello(f);
  ::fseeko(f, at, SEEK_SET);
  return length < 0 ? 0 : length;
}

sf_count_t FileSeek(sf_count_t offset, int whence, void* user) {
  auto* f = static_cast<std::FILE*>(user);
  if (f == nullptr) return -1;
  if (::fseeko(f, static_cast<off_t>(offset), whence) != 0) return -1;
  // fseeko returns only success or failure, while the library expects the new offset.
  return ::ftello(f);
}

sf_count_t FileRead(void* buffer, sf_count_t count, void* user) {
  auto* f = static_cast<std::FILE*>(user);
  if (f == nullptr || count <= 0) return 0;
  // With an item size of 1, fread's result is the byte count, short at the end of the file.
  return static_cast<sf_count_t>(std::fread(buffer, 1, static_cast<size_t>(count), f));
}

sf_count_t FileWrite(const void* buffer, sf_count_t count, void* user) {
  auto* f = static_cast<std::FILE*>(user);
  if (f == nullptr || count <= 0) return 0;
  return static_cast<sf_count_t>(std::fwrite(buffer, 1, static_cast<size_t>(count), f));
}

sf_count_t FileTell(void* user) {
  auto* f = static_cast<std::FILE*>(user);
  if (f == nullptr) return 0;
  return ::ftello(f);
}

}  // namespace

// --------------------------------------------------------------- sound file

SoundFile::SoundFile(std::string soname) : loader(std::move(soname)) {
  io.get_filelen = FileLength;
  io.seek = FileSeek;
  io.read = FileRead;
  io.write = FileWrite;
  io.tell = FileTell;
}

SoundFile::~SoundFile() { Close(); }

void SoundFile::CloseFile() {
  if (file != nullptr) std::fclose(file);
  file = nullptr;
}

bool SoundFile::Open(const std::string& path) {
  Close();
  errorCode = 0;
  notRegular = false;
  openError.clear();

  // Non-blocking, so that a FIFO or a device named by mistake cannot hold the
  // thread; then only a regular file is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // Never left at 0, because ErrorText takes a nonzero code as the sign that the open failed
    // here.
    errorCode = errno != 0 ? errno : EIO;
    return false;
  }
  struct stat st {};
  // Checks the descriptor, not the path, so the answer holds for the very file that was opened.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    notRegular = true;
    return false;
  }
  // From here the FILE owns the descriptor, and fclose closes both.
  file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    // Saved before close, which may change errno.
    errorCode = errno != 0 ? errno : EIO;
    ::close(fd);
    return false;
  }

  SF_INFO info{};
  // The library requires format 0 when it is to detect the file's type itself.
  info.format = 0;
  handle = loader.OpenVirtual(&io, SFM_READ, &info, file);
  if (handle == nullptr) {
    // Copied now, as the text for a null handle describes only the latest failed open.
    if (loader.IsAvailable()) openError = loader.ErrorString(nullptr);
    CloseFile();
    return false;
  }
  channels = info.channels;
  sampleRate = info.samplerate;
  frames = info.frames;
  return true;
}

bool SoundFile::Close() {
  bool ok = true;
  if (handle != nullptr) {
    ok = loader.Close(handle) == 0;
    handle = nullptr;
  }
  CloseFile();
  channels = 0;
  sampleRate = 0;
  frames = 0;
  return ok;
}

std::string SoundFile::ErrorText() {
  // The order matters: a failed open or a non-regular file returns before the loader is tried, so
  // `available` may be false then merely because nothing was loaded yet.
  if (errorCode != 0) return ErrnoText(errorCode);
  if (notRegular) return "Not a regular file";
  if (!loader.IsAvailable()) return kSoundFileLibraryMissing;
  if (handle == nullptr && !openError.empty()) return openError;
  return loader.ErrorString(handle);
}

int64_t SoundFile::Seek(int64_t frame) { return handle != nullptr ? loader.Seek(handle, frame, SEEK_SET) : -1; }

// `count` is in frames, so the buffer needs count x channels floats: 1024 stereo frames take 2048.
int64_t SoundFile::Read(float* buffer, int64_t count) {
  return handle != nullptr ? loader.ReadFramesFloat(handle, buffer, count) : 0;
}
