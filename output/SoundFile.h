#pragma once
// Reading sound files through the sound-file library, which is loaded at run
// time: the decoder starts and runs without it, and only a reader of a sound
// file (the backup-file player) finds out, with the text
// "Libsndfile not available".
//
//     SoundFile file;                       // loads nothing yet
//     if (!file.Open(path)) log(file.ErrorText());
//     file.channels, file.sampleRate;       // as the library reports them
//     file.Seek(0);  file.Read(buffer, 1024);
//     file.Close();
//
// Every SoundFile has its own loader, and every loader its own load of the
// library (the system counts them; each loader frees its own), so threads
// that each own a SoundFile never share a loader. The loader tries to load
// the library at every call until it succeeds, so a library installed while
// the decoder runs is picked up by the next open.
#include <sndfile.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/SharedLibrary.h"

// The library's Linux name; loaded from the system's library paths only.
inline constexpr const char* kSoundFileLibrary = "libsndfile.so.1";
inline constexpr const char* kSoundFileLibraryMissing = "Libsndfile not available";

// The six functions of the library that the decoder uses.
class LibsndFileLoader {
 public:
  virtual ~LibsndFileLoader() = default;
  virtual SNDFILE* Open(const char* path, int mode, SF_INFO* info) = 0;
  virtual SNDFILE* OpenVirtual(SF_VIRTUAL_IO* io, int mode, SF_INFO* info, void* userData) = 0;
  virtual int Close(SNDFILE* handle) = 0;
  // The library's text for a handle, or for the last failed open (null).
  virtual const char* ErrorString(SNDFILE* handle) = 0;
  // The new position in frames, or -1.
  virtual int64_t Seek(SNDFILE* handle, int64_t frames, int whence) = 0;
  virtual int64_t ReadFramesFloat(SNDFILE* handle, float* buffer, int64_t frames) = 0;
  // Whether the library and its functions were found; never loads.
  virtual bool IsAvailable() const = 0;
};

class LibsndFileLoaderImplementation final : public LibsndFileLoader {
 public:
  // soname: the library to load (tests name one that does not exist).
  explicit LibsndFileLoaderImplementation(std::string soname = kSoundFileLibrary);
  ~LibsndFileLoaderImplementation() override = default;
  LibsndFileLoaderImplementation(const LibsndFileLoaderImplementation&) = delete;
  LibsndFileLoaderImplementation& operator=(const LibsndFileLoaderImplementation&) = delete;

  SNDFILE* Open(const char* path, int mode, SF_INFO* info) override;
  SNDFILE* OpenVirtual(SF_VIRTUAL_IO* io, int mode, SF_INFO* info, void* userData) override;
  int Close(SNDFILE* handle) override;
  const char* ErrorString(SNDFILE* handle) override;
  int64_t Seek(SNDFILE* handle, int64_t frames, int whence) override;
  int64_t ReadFramesFloat(SNDFILE* handle, float* buffer, int64_t frames) override;
  bool IsAvailable() const override { return available; }

 private:
  // Loads the library when no load is held and looks up the functions.
  void EnsureLoaded();

  const std::string soname;
  bool available = false;
  platform::SharedLibrary module;
  SNDFILE* (*sfOpen)(const char*, int, SF_INFO*) = nullptr;
  SNDFILE* (*sfOpenVirtual)(SF_VIRTUAL_IO*, int, SF_INFO*, void*) = nullptr;
  int (*sfClose)(SNDFILE*) = nullptr;
  const char* (*sfStrerror)(SNDFILE*) = nullptr;
  sf_count_t (*sfSeek)(SNDFILE*, sf_count_t, int) = nullptr;
  sf_count_t (*sfReadfFloat)(SNDFILE*, float*, sf_count_t) = nullptr;
};

// One open sound file: the C file, the library's handle on it and the loader.
// Used by one thread at a time.
class SoundFile {
 public:
  explicit SoundFile(std::string soname = kSoundFileLibrary);
  ~SoundFile();
  SoundFile(const SoundFile&) = delete;
  SoundFile& operator=(const SoundFile&) = delete;

  // Closes what is open, then opens the file for reading and hands it to the
  // library. The path is the user's own setting and is opened as given, but
  // without waiting (a FIFO or device would block) and only when it is a
  // regular file. False, with ErrorText() telling why, when the file cannot
  // be opened or the library cannot read it; nothing stays open then.
  bool Open(const std::string& path);
  // Closes the handle and the file. True when there was no handle or the
  // library closed it without an error.
  bool Close();
  bool IsOpen() const { return handle != nullptr; }
  // Why the last open failed, or the library's text for the open handle.
  std::string ErrorText();

  // Only while open: the new position in frames or -1; frames read.
  int64_t Seek(int64_t frame);
  int64_t Read(float* buffer, int64_t frames);

  int32_t channels = 0;
  int32_t sampleRate = 0;
  int64_t frames = 0;
  // errno of a failed file open, 0 otherwise.
  int errorCode = 0;

 private:
  void CloseFile();

  LibsndFileLoaderImplementation loader;
  std::FILE* file = nullptr;
  SNDFILE* handle = nullptr;
  bool notRegular = false;
  std::string openError;  // the library's text for the last refused file
  SF_VIRTUAL_IO io;
};
