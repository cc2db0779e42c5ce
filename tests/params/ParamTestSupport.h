#pragma once
// Test support of the parameter classes: a model that records what the
// parameters tell it, and helpers to read the words they write.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/LogCapture.h"
#include "params/ParamTypes.h"
#include "params/UpdateWords.h"

namespace paramtest {

class FakeOwner final : public ParamOwner {
 public:
  bool IsRunning() const override { return running; }
  void MarkClientLayoutChanged(int32_t client) override { layoutMarks.push_back(client); }
  void NoteClientChange() override { ++clientChanges; }

  bool running = true;
  int clientChanges = 0;
  std::vector<int32_t> layoutMarks;
};

// Keeps every line logged through the default logger while it lives; Stop()
// waits until all of them have arrived.
struct DefaultLogCapture {
  DefaultLogCapture() {
    Penwick::StartCapture(logger, capture);
    Penwick::SetDefaultLogger(&logger);
  }
  ~DefaultLogCapture() { Stop(); }
  void Stop() {
    Penwick::SetDefaultLogger(nullptr);
    logger.Stop();
  }
  Penwick::Logger logger;
  std::shared_ptr<Penwick::LogCapture> capture = std::make_shared<Penwick::LogCapture>();
};

// A word buffer with room to spare.
struct Words {
  explicit Words(size_t capacity = 20000) : buffer(capacity, 0xDEAD), words(buffer.data(), capacity) {}
  std::vector<uint16_t> Written() const {
    return std::vector<uint16_t>(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(words.position()));
  }
  std::vector<uint16_t> buffer;
  UpdateWords words;
};

// The words of a counted text, as a reader independent of the writer.
inline std::vector<uint16_t> TextWords(const std::string& text) {
  std::vector<uint16_t> out{static_cast<uint16_t>(text.size())};
  for (size_t i = 0; i < text.size(); i += 2) {
    const auto hi = static_cast<unsigned char>(text[i]);
    const auto lo = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    out.push_back(static_cast<uint16_t>(hi * 256 + lo));
  }
  return out;
}

inline std::vector<uint16_t> Cat(std::initializer_list<std::vector<uint16_t>> parts) {
  std::vector<uint16_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline std::vector<uint16_t> Word32(int32_t v) {
  return {static_cast<uint16_t>(static_cast<uint32_t>(v) & 0xFFFF), static_cast<uint16_t>(static_cast<uint32_t>(v) >> 16)};
}

// Numbers a client sends after a request word: the text as count and bytes.
inline std::vector<int32_t> TextNumbers(std::vector<int32_t> head, const std::string& text) {
  head.push_back(static_cast<int32_t>(text.size()));
  for (unsigned char c : text) head.push_back(c);
  return head;
}

inline WidgetRequest Request(int32_t client, bool forced = false, bool fullRefresh = false) {
  WidgetRequest r;
  r.client = client;
  r.forced = forced;
  r.fullRefresh = fullRefresh;
  return r;
}

inline ClientContext Client(int32_t client) {
  ClientContext c;
  c.client = client;
  return c;
}

}  // namespace paramtest
