#pragma once
// The update and JSON requests of the web clients, as routes of the server:
//
//     web::WebPlugins plugins;
//     web::InstallClientRequests(plugins);   // "/update", "/json" and the WebSocket channel
//     auto server = std::make_unique<web::HttpServer>(model, port, instance, std::move(plugins));
//
// Both requests run the same road:
// 1. The session number right behind "/update" or "/json": -1 is the
//    remote-control client 29; any other number must be a live session
//    (the server's session table), else the 409 "SESSION ERROR" page, a
//    pause of 50 ms (not for the fake client) and nothing more.
// 2. Pacing (not for the fake client): the request waits at most 150 ms for
//    the display feed's next block for its client. The request mutex is
//    given back for the wait (and for the pause), so other workers' requests
//    go on meanwhile.
// 3. The model prepares the client (feedback parameters, parameter set).
// 4. The body: the update words or the JSON reply; on a plain connection
//    after the reply head (a WebSocket or fake connection gets none). The
//    client's input is applied under the model's lock (LockInput); when
//    that lock is not had, nothing is applied and the reply is empty.
// 5. The model brings the changes into effect (FinishClientRequest).
//
// Update reply: the widget records (UpdateRequest.h) in the worker's reply
// buffer from word 18, sent in parts whenever more than 131,072 words are
// in use, then the rest as the final part; on a WebSocket one binary message
// led by the status word 0. A bad character of a list is reported once per
// request on standard error; an id without a parameter posts "HttpServer:
// Got unknown widget ID: %d" as a user message.
#include <cstdint>
#include <memory>

#include "params/WaveCanvas.h"
#include "web/HttpServer.h"

namespace web {

class ClientRequests {
 public:
  static constexpr int kPacingMs = 150;
  static constexpr int kSessionErrorPauseMs = 50;

  ClientRequests();
  ClientRequests(const ClientRequests&) = delete;
  ClientRequests& operator=(const ClientRequests&) = delete;

  // The routes; `rest` is the path behind "/update" or "/json".
  void Update(WebRequest& request, char* rest);
  void Json(WebRequest& request, char* rest);

  // Per parameter id, the pending-initial mark of the update exchange.
  uint8_t& PendingInitial(int32_t id) { return pendingInitial_[static_cast<size_t>(id)]; }

 private:
  // Steps 1 to 3; the client index, or -1 when the request has ended.
  int32_t SelectClient(WebRequest& request, const char* rest);
  void ServeList(WebRequest& request, int32_t client, const char* list);

  std::unique_ptr<int32_t[]> numbers_[HttpServer::kWorkers];
  std::unique_ptr<uint8_t[]> pendingInitial_;
  // The display parameters draw into it; one request at a time uses it (the
  // update body runs under the request mutex).
  WaveCanvas canvas_;
};

// Installs the update and JSON routes and the WebSocket channel.
void InstallClientRequests(WebPlugins& plugins);

}  // namespace web
