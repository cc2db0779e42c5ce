#pragma once
// The built-in web server: one listener thread and ten request workers.
//
//     web::WebInstance instance;                       // process-wide
//     web::WebPlugins plugins = ...;                   // routes of the pages, sessions and scripts
//     auto server = std::make_unique<web::HttpServer>(model, port, instance, plugins);
//     ...
//     server.reset();                                  // stops and joins every thread
//
// The listener listens on the port on every IPv4 interface (port 0: not at
// all) and gives each accepted peer its white-list verdict: a peer outside
// the list gets the access-denied page naming its address from the listener
// at once, without a worker and without waiting for its head, so that no
// number of strangers can hold up a listed client. For every other
// connection the listener gathers the request head as its bytes come (at
// most 32 KB, within 10 s of the accept, else the connection is closed) and
// hands only a whole head to a free worker, so that slow or silent peers
// hold no worker however many they are; a head that fills the 32 KB
// without ending is refused by the worker with 431 and nothing of it is
// done. A request of a method other than GET and POST is answered 501 (with
// "Allow: GET, POST"). The worker reads the request line and, under the
// request mutex (not taken for the files of entries 13 to 16, which touch
// nothing it guards), routes the path
// by the ordered path table:
//
//      1 "/websocket"        exact   500 NO WEBSOCKETS (no upgrade happened)
//      2 "/log"              exact   redirect to "/log/"
//      3 "/log/"             exact   list of the log files
//      4 "/log/"             prefix  one log file (sent after the mutex is given back)
//      5 "/tw"               exact   opens a session; plugins.frameset, after its head
//                                    (a link of another site: kLoadAsOwnPage)
//      6 "/objects.js"       prefix  plugins.objectsJs (session behind '?')
//      7 "/old_objects.js"   prefix  plugins.oldObjectsJs (session behind '?')
//     7a "/login_key"        prefix  a log-in challenge of the session behind '?' (WebModel::LoginChallenge)
//      8 "/update"           prefix  plugins.update (text behind "/update")
//      9 "/json"             prefix  plugins.json (text behind "/json")
//     10 "/left/"            prefix  sets the current page; plugins.menuPage, after its head
//     11 "/empty/"           prefix  the black empty page
//     12 "/right/"           prefix  sets the current page; plugins.settingsOverview (sends its own head)
//     13 "/image/" "/files/" prefix  classic stored file
//     14 "/varkelimages/"    prefix  developer images of the working folder
//     15 "/favicon.ico"      prefix  the icon of the newer interface's store
//     16 "/"                 prefix  ".web" folder, newer interface's store, "/html/" files
//     17 anything else               404 "Page not found"
//
// A route whose plug-in is not installed answers 404 "Page not found". An
// "/instance<N>" prefix is taken off first (it selects nothing: one decoder
// runs per process). Requests that set or press anything ("/update",
// "/json") are refused (403) when their head names another site, and so are
// requests for the object scripts, which declare the values, and requests
// that would open a session or change the current page for another site's
// script or frame (MayServeOtherSite). A request from this machine (127.0.0.1, or the address it connected to) whose Host
// header does not name this machine (an IP address literal, "localhost" or
// one of the machine's own names) is refused (403, naming that host) before
// any route: a page of another site whose name was made to point at this
// machine (DNS rebinding) runs in a browser here and cannot reach it. Other
// machines, admitted by the white list, may use any name for it (its DNS or
// local network name, a forwarding server's).
//
// A request head that carries a WebSocket key, or whose path begins with
// "FAKEWEBSOCKET", goes to plugins.channel when one is installed; the
// channel routes each message through Dispatch.
//
// Long-lived and slow connections never take the last workers: at most
// kChannelLimit WebSocket channels are open at once (a channel holds its
// worker for its whole life), at most kChannelsPerPeer of them of one
// address, so that one machine (or one engineer's many tabs) cannot keep
// the others' pages from having one, and an unfinished request head holds none.
// The listener never waits for a worker: a whole request that finds none
// free waits in its list until a worker says it is free. Waiting requests
// are served in turn by address, not by connection: a free worker goes to
// the oldest request of the address next in turn (the addresses in
// ascending order from the one served last, round again), so that one
// machine's hundred waiting requests are one place in the queue. The last
// kWorkersKept free workers go only to an address that holds no worker: one
// machine's many slow requests never hold every worker, and a request of
// another machine starts at once.
//
// The list (kPendingLimit places: heads on their way and whole requests
// waiting for a worker) is shared by address as the sessions are. The
// listener takes every new connection at once; when the list is full, an
// address that holds fewer places than its share (the places divided by the
// addresses that hold one, the new one's counted, at least one) takes the
// oldest place of the address that holds the most, and an address at its
// share gives up its own oldest connection without a whole head once that
// has had kEvictAfterMs to send one; else the new connection gets the busy
// page. A place given up gets it too, and so does a whole request that no
// worker has taken within kHeadTimeoutMs of its arrival (a head that has not
// come by then is closed): the busy page, 503 with "Retry-After", sent by the
// listener. So whatever one machine queues, however fast or slow, another
// machine's request is taken and goes to a kept worker at once.
//
// A worker never waits for a reader that takes its time: once it has
// answered, it hands the connection back to the listener with what the
// reader has not taken yet (WebConnection.h, ReplyRest.h: a file is read
// from the file as it goes, and a connection's rest is bounded). The
// listener sends that on as the reader takes it (a reader that takes nothing
// for kSendTimeoutMs is dropped; of more than kSendingLimit such answers,
// the address that keeps the most waiting gives up its oldest), then shuts
// the sending side and takes what the peer still sends until the peer
// closes (at most a second, at most a megabyte; of more than kAnsweredLimit
// such connections the oldest is closed early): a peer that reads slowly,
// or keeps its end open, holds no worker.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <poll.h>

#include "core/TW_Thread.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Mutex.h"
#include "web/FileStore.h"
#include "web/ReplyRest.h"
#include "web/RequestHead.h"
#include "web/SessionTable.h"
#include "web/WebConnection.h"
#include "web/WebModel.h"
#include "web/WhiteList.h"

class PButton;

namespace web {

class HttpServer;

// One routed path: an HTTP request's path or a WebSocket message's payload.
// Routes run on a worker thread holding the server's request mutex.
struct WebRequest {
  WebConnection& connection;
  HttpServer& server;
  const RequestHead& head;
  char* path;     // behind the instance prefix, inside the request buffer
  int instance;   // from "/instance<N>": N - 1, else 0
  bool upgraded;  // a WebSocket connection after the upgrade reply
  bool fake;      // a "FAKEWEBSOCKET" connection (no framing, no reply heads)

  bool webSocketMode() const { return upgraded || fake; }
  // The peer's IPv4 address in host order (0 for any other): the address a
  // session belongs to.
  uint32_t peer() const;
  // A status page in the connection's form (framed after an upgrade).
  void SendStatusPage(const StatusPage& page) { connection.SendStatusPage(upgraded, page); }
  // Gives the request mutex back before a long transfer or a wait; the route
  // must touch nothing the mutex guards until it has retaken it.
  void ReleaseRequestMutex();
  // Takes the request mutex again (waiting at most 2000 ms); false when it
  // was not had.
  bool RetakeRequestMutex();

  std::unique_lock<platform::TimedMutex>* lock = nullptr;
};

// A connection that asked for the WebSocket channel (a non-empty
// Sec-WebSocket-Key) or whose path began with "FAKEWEBSOCKET". Run sends the
// upgrade reply or refuses it, reads the messages and routes each with
// HttpServer::Dispatch; the worker closes the connection when Run returns.
class WebSocketChannel {
 public:
  virtual ~WebSocketChannel() = default;
  virtual void Run(HttpServer& server, WebConnection& connection, const RequestHead& head) = 0;
};

// The routes of the pages, scripts, sessions and requests that are built
// on top of the server. Each is called under the request mutex.
struct WebPlugins {
  // "/tw": the frameset page's body for the session the load opened (its
  // head is sent).
  std::function<void(WebRequest&, int session)> frameset;
  // "/objects.js" and "/old_objects.js": the whole reply; session 0 when the
  // name is not followed by '?' and a number.
  std::function<void(WebRequest&, int session)> objectsJs;
  std::function<void(WebRequest&, int session)> oldObjectsJs;
  // "/update" and "/json": the whole reply; `rest` is the path behind the
  // word (the session number, a slash and the request).
  std::function<void(WebRequest&, char* rest)> update;
  std::function<void(WebRequest&, char* rest)> json;
  // "/left/": the menu page's body (its head is sent).
  std::function<void(WebRequest&, int session)> menuPage;
  // "/right/": the settings page, its head or its session error included.
  std::function<void(WebRequest&, int width, int session)> settingsOverview;
  std::shared_ptr<WebSocketChannel> channel;
};

struct HttpServerOptions {
  const platform::Clock* clock = nullptr;  // null: the system clock
  // Where ".web", the "/html/" files and the developer images are looked
  // up: the working directory unless a test gives its own folder.
  std::string workingFolder = ".";
  const FileStore* gzipStore = nullptr;     // null: the built-in store
  const FileStore* classicStore = nullptr;  // null: the built-in store
  // Test support: listen on a port the system chooses (ListeningPort()).
  bool anyPort = false;
};

enum class Route {
  kNoWebSocket, kLogRedirect, kLogList, kLogFile, kFrameset, kObjectsJs, kOldObjectsJs, kLoginKey, kUpdate, kJson,
  kMenuPage, kEmptyPage, kSettingsPage, kClassicFile, kDeveloperImage, kFavicon, kFile, kNotFound,
};
// The first entry of the path table that the path matches.
Route FindRoute(const char* path);

class HttpServer {
 public:
  static constexpr int kWorkers = 10;
  static constexpr int kWorkersKept = 2;         // free workers only an address without one may take
  static constexpr int kPendingLimit = 127;      // accepted connections whose heads come or wait for a worker
  static constexpr int kRefusedLimit = 64;       // refused connections waiting for their peers to close
  static constexpr int kAnsweredLimit = 128;     // answered connections waiting for their peers to close
  static constexpr size_t kSendingLimit = 128;   // answered connections whose readers have not taken all
  static constexpr int kChannelLimit = 7;        // WebSocket channels open at once
  static constexpr int kChannelsPerPeer = 2;     // of them, held by one address
  static constexpr int kChannelRetryAfterS = 10; // a refused channel is asked to wait this long
  static constexpr int kEvictAfterMs = 250;      // a waiting connection keeps its place at least this long
  static constexpr int kHeadTimeoutMs = 10'000;  // a request head must arrive within this
  // A peer that takes nothing for this long is dropped.
  static constexpr int kSendTimeoutMs = WebConnection::kSendTimeoutMs;
  static constexpr int kRequestMutexWaitMs = 2000;
  static constexpr int kReopenWaitMs = 60'000;
  static constexpr int kStartPageId = 10178;
  static constexpr uint32_t kLoopbackAddress = 0x7F000001;  // 127.0.0.1
  static constexpr char kWebFolder[] = ".web";
  static constexpr char kDeveloperImageFolder[] = "varkelimages";

  // Parses the white list, creates the workers' events and buffers, then
  // starts the ten workers and the listener at the lowest priority.
  HttpServer(WebModel& model, uint16_t port, WebInstance& instance, WebPlugins plugins = {},
             HttpServerOptions options = {});
  // Stops the threads: sets the stop flag, ends every socket's waits and
  // joins the listener and the workers. A worker in the middle of a request
  // finishes it (its sends fail at once).
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  uint16_t port() const { return port_; }
  // The port the listener listens on, 0 while it does not.
  uint16_t ListeningPort() const { return listeningPort_.load(std::memory_order_acquire); }
  // How many connections the listener has taken so far, each with its time
  // of arrival read from the clock (test support: a test that moves its
  // clock knows from when the server counts a connection's time).
  uint64_t AcceptedConnections() const { return accepted_.load(std::memory_order_acquire); }
  bool stopping() const { return stop_.load(std::memory_order_acquire); }
  WebModel& model() { return model_; }
  const platform::Clock& clock() const { return clock_; }

  // The settings page of the classic frames (server-wide, shared by every
  // browser); changed by "/left/<id>" and "/right/<id>".
  int currentPageId() const { return currentPageId_.load(std::memory_order_relaxed); }
  void setCurrentPageId(int id) { currentPageId_.store(id, std::memory_order_relaxed); }

  const std::string& workingFolder() const { return options_.workingFolder; }
  bool webFolderPresent() const { return webFolderPresent_; }
  const FileStore& gzipStore() const { return *gzipStore_; }
  const FileStore& classicStore() const { return *classicStore_; }

  // Routes one path on a connection: the instance prefix, the request mutex
  // (at most 2000 ms; a file route goes without it), the model check and the
  // path table. Returns false when the connection is to end after it (the
  // server is stopping).
  bool Dispatch(WebConnection& connection, const RequestHead& head, char* path, bool upgraded, bool fake);

  // ---- Sessions (under the request mutex) ----
  // The client index of a session opened from the peer, or -1 (every
  // session in use ages).
  int32_t FindSession(int32_t session, uint32_t peer) { return sessions_.Find(session, peer, clock_.SteadyNs()); }
  // After a client's request: a log-in it made moves its session to the id
  // its page named, so that an id known before the log-in has no rights.
  // The model refuses a log-in that names a held id; should one come
  // through all the same, the session ends and its client is logged out.
  void RenewSessionAfterLogIn(int32_t client);
  // For a request that names no session: a new session of its peer, in the
  // slot the session table chooses (by the shares of its rule), whose client index starts
  // afresh (option lists marked, logged out, its log-in fields and display
  // emptied) before the slot is given. Returns its id; 0 when the request
  // may not open one (it names another site), when no slot may be taken, or
  // when the client could not be started afresh: the refusal is then sent
  // and logged, and the slot stays with its holder.
  int32_t OpenSession(WebRequest& request);
  // Whether a request may change the current page when it names another
  // site: only when the browser says that it loads a page into its window
  // (a link followed from elsewhere), not for another site's frame or
  // script, nor where only a Referer names the other site (the browser does
  // not say which it loads). When not, the refusal is sent and logged.
  bool MayServeOtherSite(WebRequest& request);
  // The 403 reply to a request made by another site's page, and its log
  // line.
  void RefuseOtherSite(WebRequest& request);
  // The first steps of the script writers: false, with nothing sent, when
  // the model is not ready or the server stops; session 0 opens a session
  // (the id is replaced; false when OpenSession refuses), -1 is the
  // remote-control client 29, any other id must be a live session, else the
  // 409 "Session is no longer active" reply is sent and the result is false.
  bool ResolveScriptSession(WebRequest& request, int32_t& session, int32_t& client);
  // Presses a button for a client when the model is ready; the button runs
  // its action only when it is in effect and the client may press it.
  void PressButton(int32_t client, ::PButton& button);
  const SessionTable& sessions() const { return sessions_; }

  // ---- WebSocket channels (any thread) ----
  // Takes a channel's place for a peer address; the refusal when
  // kChannelLimit channels are open, or when the address holds
  // kChannelsPerPeer of them (null: taken).
  const StatusPage* EnterChannel(uint32_t peer);
  void LeaveChannel(uint32_t peer);
  int openChannels() const { return channels_.load(std::memory_order_acquire); }

  // The listener's white list (read by the listener thread only).
  const WhiteList& whiteList() const { return whiteList_; }

 private:
  struct Slot;
  struct Pending;

  struct Closing;
  // An answered connection, with what its reader has not taken yet.
  struct Answered {
    platform::TcpConnection connection;
    ReplyRest rest;
    uint32_t peer = 0;
    int64_t takenNs = 0;  // when its reader last took some of the rest
  };
  void ListenerThread();
  void Serve(platform::TcpListener& listener);
  // Sends the access-denied page naming the peer's address and keeps the
  // connection among the refused ones until it may close.
  void RefuseAtTheDoor(platform::TcpConnection&& connection, std::vector<Closing>& refused, int64_t now);
  // The busy page with its Retry-After, sent by the listener as the
  // access-denied page is.
  void AnswerBusyAtTheDoor(platform::TcpConnection&& connection, std::vector<Closing>& refused, int64_t now);
  void SendAtTheDoor(platform::TcpConnection&& connection, std::string_view page, std::vector<Closing>& refused,
                     int64_t now);
  // Keeps a connection whose sending side is shut in the list until its
  // peer closes (the oldest gives way when the list holds `limit`).
  void KeepUntilClosed(platform::TcpConnection&& connection, std::vector<Closing>& list, size_t limit, int64_t now);
  bool Drain(Closing& closing);
  // Takes an answer whose reader has not taken all of it yet: its rest goes
  // on from the listener (the address that keeps the most waiting gives up
  // its oldest when kSendingLimit do).
  void KeepSending(Answered&& answer, std::vector<Answered>& sending, std::vector<Closing>& answered, int64_t now);
  // Sends the rests of the list on as their readers take them (their poll
  // results in `polled`); an answer gone out whole goes among the answered,
  // one whose reader took nothing for the send time-out is dropped.
  void SendOn(std::vector<Answered>& sending, const pollfd* polled, std::vector<Closing>& answered, int64_t now);
  // Closes the connections of the list whose peers have closed (their poll
  // results in `polled`) or whose time is up.
  void LetGo(std::vector<Closing>& list, const pollfd* polled, int64_t now);
  // Reads what a connection's peer has sent into its request and marks it
  // whole when a worker may take it; false when it is to be closed (an
  // error, or the peer closed before sending anything like a request).
  bool Gather(Pending& pending);
  // Hands the whole requests of the list to free workers, in turn by
  // address; true when one is left waiting for a worker.
  bool HandOverWhole(std::vector<Pending>& pending);
  bool HandOver(Pending& pending);
  // The whole request of the list that the next free worker goes to, in
  // turn by address (the list's size: none may have one).
  size_t NextInTurn(const std::vector<Pending>& pending) const;
  // Makes a place in the full list for a new connection of the address by
  // the shares of the list (see above), answering busy the connection that
  // gives way; false when none may, and the new one is to be answered busy.
  bool MakeRoom(std::vector<Pending>& pending, uint32_t peer, std::vector<Closing>& refused, int64_t now);
  void WorkerThread(int slot);
  void RunWorker(Slot& slot);
  void ServeConnection(Slot& slot);
  void FinishConnection(Slot& slot);
  void CloseConnection(Slot& slot);
  // Whether a connection comes from this machine itself: from 127.0.0.1, or
  // from the very address it connected to.
  static bool OnThisMachine(const platform::TcpConnection& socket);
  // Whether a Host header names this machine: an IP address literal,
  // "localhost", or one of its own names (its host name, that name with
  // ".local", its full name; letter case aside, with or without a port). A
  // request without one is taken as it comes.
  bool NamesThisMachine(std::string_view hostHeader);
  // The 403 reply that names the refused host, and its log line.
  void RefuseHost(WebConnection& connection, std::string_view hostHeader);
  void RoutePath(WebRequest& request, Route route);
  void RouteLogFile(WebRequest& request);
  void RouteMenuPage(WebRequest& request);
  void RouteSettingsPage(WebRequest& request);

  WebModel& model_;
  WebInstance& instance_;
  const uint16_t port_;
  const WebPlugins plugins_;
  const HttpServerOptions options_;
  const platform::Clock& clock_;
  const FileStore* gzipStore_;
  const FileStore* classicStore_;
  bool webFolderPresent_ = false;

  std::atomic<bool> stop_{false};
  std::atomic<uint16_t> listeningPort_{0};
  std::atomic<uint64_t> accepted_{0};
  std::atomic<int> currentPageId_{kStartPageId};
  std::atomic<int> channels_{0};
  std::mutex channelMutex_;
  std::vector<uint32_t> channelPeers_;  // the address of each open channel
  platform::TimedMutex requestMutex_;
  platform::Event stopEvent_;
  int wakeFd_ = -1;   // wakes the listener's poll at stop
  int freedFd_ = -1;  // a worker became free
  int answeredFd_ = -1;  // a worker handed an answered connection over
  std::mutex answeredMutex_;
  std::vector<Answered> answeredHandOver_;  // from the workers to the listener

  WhiteList whiteList_;
  SessionTable sessions_;
  std::array<std::unique_ptr<Slot>, kWorkers> slots_;
  uint32_t servedLast_ = 0;  // the address whose request a worker took last (listener only)
  std::unique_ptr<char[]> receiveBuffer_;  // the listener's receives of heads and of closing peers' bytes
  std::once_flag fullNameOnce_;
  std::string fullName_;  // the machine's full name, when the system knows one
  TW_Thread listener_;
};

// A WebSocket channel's place, held for the channel's life; not taken when
// the server has kChannelLimit channels open already or the peer's address
// holds kChannelsPerPeer of them.
class ChannelPlace {
 public:
  ChannelPlace(HttpServer& server, uint32_t peer)
      : server_(server), peer_(peer), refusal_(server.EnterChannel(peer)) {}
  ~ChannelPlace() {
    if (refusal_ == nullptr) server_.LeaveChannel(peer_);
  }
  ChannelPlace(const ChannelPlace&) = delete;
  ChannelPlace& operator=(const ChannelPlace&) = delete;
  bool taken() const { return refusal_ == nullptr; }
  // Why it was not taken; null when it was.
  const StatusPage* refusal() const { return refusal_; }

 private:
  HttpServer& server_;
  const uint32_t peer_;
  const StatusPage* const refusal_;
};

}  // namespace web
