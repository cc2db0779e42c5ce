#pragma once
// Test support for the web server: a model fake, raw loopback clients and
// curl, so that tests see the server's bytes as a client does.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "web/HttpServer.h"
#include "web/WebConnection.h"
#include "web/WebModel.h"

namespace webtest {

class FakeWebModel final : public web::WebModel {
 public:
  bool IsReady() override { return ready_.load(); }
  std::string WhiteListText() override {
    std::lock_guard lock(mutex_);
    return whiteList_;
  }
  std::string LogFolder() override {
    std::lock_guard lock(mutex_);
    return logFolder_;
  }

  void SetReady(bool ready) { ready_.store(ready); }
  void SetWhiteList(std::string text) {
    std::lock_guard lock(mutex_);
    whiteList_ = std::move(text);
  }
  void SetLogFolder(std::string folder) {
    std::lock_guard lock(mutex_);
    logFolder_ = std::move(folder);
  }
  // Every client index counts as logged in from now on, or none does.
  bool ClientLoggedIn(int32_t) override { return allLoggedIn_.load(); }
  void SetAllLoggedIn(bool on) { allLoggedIn_.store(on); }

 private:
  std::atomic<bool> ready_{true};
  std::atomic<bool> allLoggedIn_{false};
  std::mutex mutex_;
  std::string whiteList_;
  std::string logFolder_;
};

// Waits (at most 10 s) until the server listens; returns its port, 0 when it
// never did.
inline uint16_t WaitListening(const web::HttpServer& server) {
  for (int i = 0; i < 1000; ++i) {
    if (const uint16_t port = server.ListeningPort()) return port;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// Waits (at most 30 s) until the listener has taken `count` connections in
// all, so that a test moves its clock only after the server has read their
// time of arrival; false when it never did.
inline bool WaitAccepted(const web::HttpServer& server, uint64_t count) {
  for (int i = 0; i < 3000; ++i) {
    if (server.AcceptedConnections() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Starts a server of the routes on a free loopback port into `server` and
// returns the port it listens on (0 when it never did).
inline uint16_t StartOnFreePort(std::unique_ptr<web::HttpServer>& server, web::WebModel& model,
                                web::WebInstance& instance, web::WebPlugins plugins,
                                web::HttpServerOptions options = {}) {
  options.anyPort = true;
  server = std::make_unique<web::HttpServer>(model, 8080, instance, std::move(plugins), options);
  return WaitListening(*server);
}

// A server of the routes over a model of its own on a free loopback port
// (0 when it never listened); stopped before the model goes.
template <typename Model>
struct ServedModel {
  explicit ServedModel(web::WebPlugins plugins = {})
      : port(StartOnFreePort(server, model, instance, std::move(plugins))) {}
  Model model;
  web::WebInstance instance;
  std::unique_ptr<web::HttpServer> server;
  uint16_t port;
};

// A "/objects.js" route that opens or resolves its session as the script
// writers do and answers "<session> <client>" (nothing for a refused one).
inline void SessionScript(web::WebRequest& request, int session) {
  int32_t client = -1;
  int32_t id = session;
  if (!request.server.ResolveScriptSession(request, id, client)) return;
  request.connection.SendText(std::to_string(id) + " " + std::to_string(client));
}

// A TCP connection to 127.0.0.1:port (or to the loopback address toAddress),
// from the local address `from` when given (any 127.x.y.z works on the
// loopback interface, each as another machine would), with a fixed small
// receive buffer when receiveBuffer is not 0 (a reader that lets the
// server's sends stall). -1 on failure.
inline int Connect(uint16_t port, const char* from = nullptr, int receiveBuffer = 0, const char* toAddress = nullptr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  if (from != nullptr) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (toAddress != nullptr) ::inet_pton(AF_INET, toAddress, &to.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// True when bytes (or the end of the stream) arrive within timeoutMs.
inline bool Readable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeoutMs) > 0;
}

// Everything the server sends until it closes (at most timeoutMs of silence).
inline std::string ReadAll(int fd, int timeoutMs = 15000) {
  std::string out;
  char buffer[65536];
  while (Readable(fd, timeoutMs)) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

// One request as raw bytes; the reply is read until the server closes.
// With halfClose the sending side is shut after the request.
inline std::string Exchange(uint16_t port, std::string_view request, bool halfClose = false,
                            const char* from = nullptr, const char* toAddress = nullptr) {
  const int fd = Connect(port, from, 0, toAddress);
  if (fd < 0) return "<no connection>";
  SendAll(fd, request);
  if (halfClose) ::shutdown(fd, SHUT_WR);
  std::string reply = ReadAll(fd);
  ::close(fd);
  return reply;
}

// Runs a command and returns its standard output.
inline std::string Run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

// curl as an HTTP/1.0 client: the reply head and body as received
// (--path-as-is keeps dot segments, extra options go in front of the URL).
inline std::string Curl(uint16_t port, const std::string& path, const std::string& options = "") {
  return Run("curl -s -i --http1.0 --path-as-is --max-time 20 " + options + " 'http://127.0.0.1:" +
             std::to_string(port) + path + "'");
}

}  // namespace webtest
