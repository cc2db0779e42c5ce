#pragma once
// A plain HTTP/1.0 client for the built program's web server on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace apptest {

// How long a reply may stay silent before the request fails the test. A
// server that took the connection and never answers would otherwise hold the
// test until ctest kills it, without a word of where; generous, for a
// sanitizer build on a loaded two-core machine.
inline constexpr std::chrono::seconds kReplySilence{60};

// A GET on 127.0.0.1:port, from the loopback address `from` when given (any
// 127.x.y.z, each as another machine would); the whole reply as received,
// empty when nothing answered. A reply silent for `silence` fails the test,
// naming the request, and what came before is returned.
inline std::string HttpGet(uint16_t port, const std::string& path,
                           std::chrono::milliseconds silence = kReplySilence, const char* from = nullptr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const timeval limit{static_cast<time_t>(silence.count() / 1000),
                      static_cast<suseconds_t>(silence.count() % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  const bool bound = from == nullptr || (::inet_pton(AF_INET, from, &local.sin_addr) == 1 &&
                                         ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0);
  std::string reply;
  if (bound && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      ssize_t n;
      while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<size_t>(n));
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", std::chrono::duration<double>(silence).count());
        ADD_FAILURE() << "GET " << path << " on 127.0.0.1:" << port << ": nothing came for " << seconds << " s"
                      << (reply.empty() ? "" : " after " + std::to_string(reply.size()) + " bytes: " + reply.substr(0, 200));
      }
    }
  }
  ::close(fd);
  return reply;
}

// A text as one segment of a request path: every byte but letters and digits
// as %XX.
inline std::string UrlEncode(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace apptest
