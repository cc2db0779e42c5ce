#pragma once
// A raw WebSocket client for tests: frames built byte by byte as RFC 6455
// describes them, so that tests see every bit the server reads and writes.
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "tests/support/WebTestSupport.h"

namespace webtest {

inline constexpr char kRfcKey[] = "dGhlIHNhbXBsZSBub25jZQ==";
inline constexpr char kRfcAccept[] = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

// A client frame: the first byte as given (FIN, RSV and opcode), the length
// in its shortest form, then the masking key and the masked payload (or, with
// masked false, the payload as it is).
inline std::string ClientFrame(uint8_t first, std::string_view payload, bool masked = true,
                               uint32_t key = 0x37fa213d) {
  std::string f;
  f += static_cast<char>(first);
  const uint8_t maskBit = masked ? 0x80 : 0x00;
  const uint64_t n = payload.size();
  if (n < 126) {
    f += static_cast<char>(maskBit | n);
  } else if (n <= 0xffff) {
    f += static_cast<char>(maskBit | 126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n);
  } else {
    f += static_cast<char>(maskBit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) f += static_cast<char>(n >> shift);
  }
  const uint8_t k[4] = {static_cast<uint8_t>(key >> 24), static_cast<uint8_t>(key >> 16),
                        static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key)};
  if (!masked) return f + std::string(payload);
  for (uint8_t b : k) f += static_cast<char>(b);
  for (size_t i = 0; i < n; ++i) f += static_cast<char>(payload[i] ^ k[i & 3]);
  return f;
}

inline std::string Text(std::string_view payload) { return ClientFrame(0x81, payload); }

// Reads exactly n bytes (false on close or after timeoutMs of silence).
inline bool ReadExact(int fd, std::string& out, size_t n, int timeoutMs = 15000) {
  out.clear();
  while (out.size() < n) {
    if (!Readable(fd, timeoutMs)) return false;
    char buffer[65536];
    const ssize_t r = ::recv(fd, buffer, std::min(sizeof buffer, n - out.size()), 0);
    if (r <= 0) return false;
    out.append(buffer, static_cast<size_t>(r));
  }
  return true;
}

struct ServerFrame {
  uint8_t first = 0;
  uint8_t second = 0;
  std::string payload;
  bool fin() const { return (first & 0x80) != 0; }
  int opcode() const { return first & 0x0F; }
  // The status word of a binary reply's first frame.
  int status() const {
    return payload.size() >= 2 ? (static_cast<uint8_t>(payload[0]) << 8) | static_cast<uint8_t>(payload[1]) : -1;
  }
};

// One server frame; false when none comes whole.
inline bool ReadFrame(int fd, ServerFrame& frame, int timeoutMs = 15000) {
  std::string head;
  if (!ReadExact(fd, head, 2, timeoutMs)) return false;
  frame.first = static_cast<uint8_t>(head[0]);
  frame.second = static_cast<uint8_t>(head[1]);
  uint64_t n = frame.second & 0x7F;
  std::string ext;
  if (n == 126 || n == 127) {
    if (!ReadExact(fd, ext, n == 126 ? 2 : 8, timeoutMs)) return false;
    n = 0;
    for (char c : ext) n = (n << 8) | static_cast<uint8_t>(c);
  }
  return ReadExact(fd, frame.payload, static_cast<size_t>(n), timeoutMs);
}

// A whole message: its frames' payloads joined; `first` is the first frame.
inline bool ReadMessage(int fd, ServerFrame& first, std::string& message, int* frames = nullptr) {
  message.clear();
  int count = 0;
  ServerFrame f;
  do {
    if (!ReadFrame(fd, f)) return false;
    if (count++ == 0) first = f;
    message += f.payload;
  } while (!f.fin());
  if (frames) *frames = count;
  return true;
}

// The opening handshake's reply head (up to its blank line).
inline std::string ReadHead(int fd) {
  std::string head;
  std::string c;
  while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
    if (!ReadExact(fd, c, 1)) break;
    head += c;
  }
  return head;
}

inline std::string UpgradeRequest(std::string_view path = "/websocket", std::string_view extra = "") {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
         "Sec-WebSocket-Key: " + kRfcKey + "\r\nSec-WebSocket-Version: 13\r\n" + std::string(extra) + "\r\n";
}

// A connection after the protocol switch (from the loopback address `from`
// when given); -1 when the switch did not come.
inline int OpenChannel(uint16_t port, std::string_view path = "/websocket", const char* from = nullptr) {
  const int fd = Connect(port, from);
  if (fd < 0) return -1;
  SendAll(fd, UpgradeRequest(path));
  if (ReadHead(fd).find("101") == std::string::npos) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when the server has closed the connection (within timeoutMs).
inline bool ClosedByServer(int fd, int timeoutMs = 15000) {
  if (!Readable(fd, timeoutMs)) return false;
  char c;
  return ::recv(fd, &c, 1, 0) <= 0;
}

}  // namespace webtest
