#pragma once
// The growable buffers of the RDS text sources and of the text formatter.
//
// CharBuffer: characters, always NUL-terminated. It may start on storage that
// its creator lends it (fixed storage, never freed by the buffer); growing
// moves it to storage of its own, doubling the capacity. A growth that finds
// no memory throws std::bad_alloc and leaves the buffer as it was.
// IntBuffer: the same for 32-bit values.
#include <cstdint>

class CharBuffer {
 public:
  // Storage of its own with this capacity.
  explicit CharBuffer(int32_t capacity);
  // Lent storage of `capacity` characters.
  CharBuffer(int32_t capacity, char* storage);
  ~CharBuffer() { Release(); }
  CharBuffer(const CharBuffer&) = delete;
  CharBuffer& operator=(const CharBuffer&) = delete;

  void Append(char c);
  void Append(const char* text, int32_t count);
  // Appends `count` copies of c.
  void AppendRepeated(char c, int32_t count);
  void Clear() {
    length = 0;
    if (data != nullptr) data[0] = '\0';
  }
  // Makes room for `extra` more characters and the NUL, doubling as needed.
  void Reserve(int32_t extra);
  // Frees owned storage (data becomes null); does nothing on fixed storage.
  void Release();

  char* data = nullptr;
  int32_t length = 0;
  int32_t capacity = 0;
  bool fixedStorage = false;
};

class IntBuffer {
 public:
  explicit IntBuffer(int32_t capacity);
  ~IntBuffer() { delete[] data; }
  IntBuffer(const IntBuffer&) = delete;
  IntBuffer& operator=(const IntBuffer&) = delete;

  void Append(int32_t value);
  void Clear() { length = 0; }
  // Makes room for `extra` more values.
  void Reserve(int32_t extra);

  int32_t* data = nullptr;
  int32_t length = 0;
  int32_t capacity = 0;
};
