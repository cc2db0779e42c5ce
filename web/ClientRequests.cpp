#include "web/ClientRequests.h"

#include <fmt/format.h>

#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "params/ParamRegistry.h"
#include "platform/System.h"
#include "web/JsonRequest.h"
#include "web/Replies.h"
#include "web/UpdateRequest.h"
#include "web/WebChannel.h"

namespace web {

static_assert(std::endian::native == std::endian::little, "update words go out in the machine's byte order");

namespace {

// The text behind the first slash of the rest ("5/1226/" gives "1226/"); the
// empty text at the rest's end when there is no slash.
char* BehindSlash(char* rest) {
  char* slash = std::strchr(rest, '/');
  return slash != nullptr ? slash + 1 : rest + std::strlen(rest);
}

}  // namespace

ClientRequests::ClientRequests() : pendingInitial_(new uint8_t[kParamIdCount]()) {
  for (auto& n : numbers_) n.reset(new int32_t[kGroupNumbers]());
}

int32_t ClientRequests::SelectClient(WebRequest& request, const char* rest) {
  HttpServer& server = request.server;
  const int32_t session = PathNumber(rest);
  int32_t client = SessionTable::kRemoteClient;
  if (session != SessionTable::kRemoteSession) {
    client = server.FindSession(session, request.peer());
    if (client < 0) {
      request.SendStatusPage(kSessionError);
      if (!request.fake) {
        // A client that polls a lost session is slowed, without holding
        // up the others.
        request.ReleaseRequestMutex();
        std::this_thread::sleep_for(std::chrono::milliseconds(kSessionErrorPauseMs));
      }
      return -1;
    }
  }
  if (!request.fake) {
    request.ReleaseRequestMutex();
    server.model().WaitForDisplay(client, kPacingMs);
    if (!request.RetakeRequestMutex()) {
      request.SendStatusPage(kServerBusy);
      return -1;
    }
    // The model may have gone meanwhile (shutdown).
    if (!server.model().IsReady()) return -1;
  }
  server.model().SetClientAddress(client, request.connection.socket().Peer().HostText().c_str());
  server.model().PrepareClient(client);
  return client;
}

void ClientRequests::Update(WebRequest& request, char* rest) {
  const int32_t client = SelectClient(request, rest);
  if (client < 0) return;
  if (!request.webSocketMode()) request.connection.SendText(kUpdateHead);
  {
    WebModel::InputLock input;
    // Without the model's lock nothing is applied: the reply is empty.
    ServeList(request, client, request.server.model().LockInput(input) ? BehindSlash(rest) : "");
  }
  request.server.model().FinishClientRequest();
  request.server.RenewSessionAfterLogIn(client);
}

void ClientRequests::ServeList(WebRequest& request, int32_t client, const char* list) {
  WebConnection& c = request.connection;
  ParamRegistry* params = request.server.model().Params();
  c.ResetReply();
  uint8_t* bytes = c.replyBuffer();
  UpdateWords words(reinterpret_cast<uint16_t*>(bytes), WebConnection::kReplyBufferSize / 2, kUpdateWordsStart);
  const ClientContext context{client, &canvas_};
  int32_t* numbers = numbers_[c.slot()].get();
  auto send = [&](bool final) {
    c.SendBinaryReply(request.upgraded, bytes + 2 * kUpdateWordsStart, 2 * (words.position() - kUpdateWordsStart),
                      final, 0);
    words.Rewind(kUpdateWordsStart);
  };

  const char* firstBad = nullptr;
  const size_t bad = ParseUpdateList(
      list, numbers,
      [&](size_t lastIndex) {
        const int32_t id = numbers[0] & 0xFFFF;
        Param* param = params != nullptr && id < kParamIdCount ? params->GetParam(id) : nullptr;
        if (param == nullptr) {
          char text[64];
          const auto r = fmt::format_to_n(text, sizeof text - 1, "HttpServer: Got unknown widget ID: {}", id);
          text[r.size < sizeof text ? r.size : sizeof text - 1] = '\0';
          platform::ShowUserMessage(text);
          return;
        }
        if (ServeWidgetRequest(*param, context, std::span<const int32_t>(numbers, lastIndex + 1), words,
                               PendingInitial(id)) &&
            words.position() > kUpdateFlushAt) {
          send(false);
        }
      },
      &firstBad);
  if (bad > 0) {
    // Once per request, not once per character.
    std::fprintf(stderr, "Bad character in string - %.200s\n", firstBad);
    std::fflush(stderr);
  }
  send(true);
}

void ClientRequests::Json(WebRequest& request, char* rest) {
  const int32_t client = SelectClient(request, rest);
  if (client < 0) return;
  WebConnection& c = request.connection;
  c.ResetReply();
  if (!request.webSocketMode()) c.SendText(kJsonHead);
  char* text = BehindSlash(rest);
  UrlDecodeInPlace(text);
  JsonReply reply(c, request.upgraded);
  reply.Raw("{ ");
  {
    WebModel::InputLock input;
    ParamRegistry* params = request.server.model().Params();
    if (params != nullptr && request.server.model().LockInput(input)) {
      JsonSetRequest(request.server.model(), *params, reply, client).Run(text);
    } else {
      reply.Raw(" }\n");
    }
  }
  reply.Finish();
  request.server.model().FinishClientRequest();
  request.server.RenewSessionAfterLogIn(client);
}

void InstallClientRequests(WebPlugins& plugins) {
  auto requests = std::make_shared<ClientRequests>();
  plugins.update = [requests](WebRequest& r, char* rest) { requests->Update(r, rest); };
  plugins.json = [requests](WebRequest& r, char* rest) { requests->Json(r, rest); };
  plugins.channel = std::make_shared<WebChannel>();
}

}  // namespace web
