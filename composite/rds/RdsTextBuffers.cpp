#include "composite/rds/RdsTextBuffers.h"

#include <algorithm>
#include <cstring>

CharBuffer::CharBuffer(int32_t capacity_) : data(new char[std::max(capacity_, 2)]), capacity(std::max(capacity_, 2)) {
  data[0] = '\0';
}

CharBuffer::CharBuffer(int32_t capacity_, char* storage) : data(storage), capacity(capacity_), fixedStorage(true) {
  data[0] = '\0';
}

void CharBuffer::Reserve(int32_t extra) {
  if (length + extra <= capacity - 1) return;
  int32_t grown = capacity;
  while (length + extra > grown - 1) grown *= 2;
  char* storage = new char[grown];
  std::memcpy(storage, data, static_cast<size_t>(length));
  Release();
  data = storage;
  capacity = grown;
  fixedStorage = false;
}

void CharBuffer::Append(char c) {
  Reserve(1);
  data[length] = c;
  data[length + 1] = '\0';
  ++length;
}

void CharBuffer::Append(const char* text, int32_t count) {
  if (count <= 0) return;
  Reserve(count);
  std::memcpy(data + length, text, static_cast<size_t>(count));
  length += count;
  data[length] = '\0';
}

void CharBuffer::AppendRepeated(char c, int32_t count) {
  if (count <= 0) return;
  Reserve(count);
  std::memset(data + length, c, static_cast<size_t>(count));
  length += count;
  data[length] = '\0';
}

void CharBuffer::Release() {
  if (fixedStorage) return;
  delete[] data;
  data = nullptr;
}

IntBuffer::IntBuffer(int32_t capacity_) : data(new int32_t[std::max(capacity_, 1)]), capacity(std::max(capacity_, 1)) {
  data[0] = 0;
}

void IntBuffer::Reserve(int32_t extra) {
  if (length + extra <= capacity) return;
  int32_t grown = capacity;
  while (length + extra > grown) grown *= 2;
  int32_t* storage = new int32_t[grown];
  std::memcpy(storage, data, static_cast<size_t>(length) * sizeof(int32_t));
  delete[] data;
  data = storage;
  capacity = grown;
}

void IntBuffer::Append(int32_t value) {
  Reserve(1);
  data[length++] = value;
}
