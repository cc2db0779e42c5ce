#include "web/HttpServer.h"

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "core/Logger.h"
#include "params/PBool.h"
#include "params/Password.h"
#include "platform/CrashGuard.h"
#include "platform/HeldLocks.h"
#include "platform/Thread.h"
#include "web/FileRoutes.h"
#include "web/LogPages.h"
#include "web/Replies.h"

namespace web {

namespace {

// Requests that make password work (log-ins, applies) hold their workers
// while it waits its turn: of the workers one address may hold, so that the
// workers kept for other addresses stay free for them however many log-ins
// come at once.
static_assert(kPasswordWorkAtOnce + kPasswordWorkWaiting <= HttpServer::kWorkers - HttpServer::kWorkersKept);

constexpr int kServePollMs = 250;
// Connections beyond those the listener holds wait in the system's queue: a
// burst of clients is answered in turn instead of being turned away.
constexpr int kBacklog = SOMAXCONN;
constexpr int kNsPerMs = 1'000'000;
constexpr int kAcceptsPerPass = 64;
// After a reply: how long, and how much, the listener takes from a peer that
// has not closed yet.
constexpr int kLingerMs = 1000;
constexpr size_t kLingerBytes = 1 << 20;
// What the listener sends of one answer at most in a pass, so that a reader
// that takes it fast does not keep the others waiting.
constexpr size_t kSendBudget = size_t{256} << 10;

struct PathTest {
  const char* text;
  bool exact;
  Route route;
};

// The order is the routing rule: the first entry that matches wins.
constexpr PathTest kPathTable[] = {
    {"/websocket", true, Route::kNoWebSocket},
    {"/log", true, Route::kLogRedirect},
    {"/log/", true, Route::kLogList},
    {"/log/", false, Route::kLogFile},
    {"/tw", true, Route::kFrameset},
    {"/objects.js", false, Route::kObjectsJs},
    {"/old_objects.js", false, Route::kOldObjectsJs},
    {"/login_key", false, Route::kLoginKey},
    {"/update", false, Route::kUpdate},
    {"/json", false, Route::kJson},
    {"/left/", false, Route::kMenuPage},
    {"/empty/", false, Route::kEmptyPage},
    {"/right/", false, Route::kSettingsPage},
    {"/image/", false, Route::kClassicFile},
    {"/files/", false, Route::kClassicFile},
    {"/varkelimages/", false, Route::kDeveloperImage},
    {"/favicon.ico", false, Route::kFavicon},
    {"/", false, Route::kFile},
};

// Routes that send stored files or files of the working folder and nothing
// else.
bool ServesFilesOnly(Route route) {
  return route == Route::kClassicFile || route == Route::kDeveloperImage || route == Route::kFavicon ||
         route == Route::kFile;
}

// The number behind a script's name when a '?' follows it directly.
int ScriptSession(const char* path, size_t nameLength) {
  return path[nameLength] == '?' ? PathNumber(path + nameLength + 1) : 0;
}

// The number behind the first `mark` of the path, 0 without one.
int NumberAfter(const char* path, char mark) {
  const char* p = std::strchr(path, mark);
  return p != nullptr ? PathNumber(p + 1) : 0;
}

}  // namespace

Route FindRoute(const char* path) {
  for (const PathTest& test : kPathTable) {
    const bool match =
        test.exact ? std::strcmp(path, test.text) == 0 : std::strncmp(path, test.text, std::strlen(test.text)) == 0;
    if (match) return test.route;
  }
  return Route::kNotFound;
}

uint32_t WebRequest::peer() const {
  const platform::SocketAddress address = connection.socket().Peer();
  return address.IsIpv4() ? address.Ipv4Address() : 0;
}

void WebRequest::ReleaseRequestMutex() {
  if (lock != nullptr && lock->owns_lock()) lock->unlock();
}

bool WebRequest::RetakeRequestMutex() {
  if (lock == nullptr) return false;
  if (lock->owns_lock()) return true;
  return lock->try_lock_for(std::chrono::milliseconds(HttpServer::kRequestMutexWaitMs));
}

// One worker and its connection. The listener writes the hand-over fields
// (the socket, the request in the connection's buffer and its length) only
// while `busy` is clear and before it sets the event; the worker reads them
// after the event. The socket is closed (by the worker) and shut down (by
// the destructor) under `socketMutex`, so the destructor never touches a
// descriptor number that has been given back.
struct HttpServer::Slot {
  Slot(int index, const std::atomic<bool>& stop, const platform::Clock& clock)
      : index(index), wake(clock), connection(index, stop) {}

  const int index;
  // Busy until the worker runs and waits: nothing is handed to a worker
  // that has not started, or that starts afresh after an exception.
  std::atomic<bool> busy{true};
  platform::Event wake;
  std::mutex socketMutex;
  WebConnection connection;
  size_t requestLength = 0;  // bytes of the request in the connection's buffer
  uint32_t peer = 0;         // the address it serves while busy (listener only)
  TW_Thread thread;
};

// An accepted connection in the listener's list while its request head
// comes, and then until a worker is free for it.
struct HttpServer::Pending {
  platform::TcpConnection connection;
  uint32_t peer = 0;  // IPv4 address, host order (0 for any other)
  std::string request;  // what the peer has sent so far, at most kRequestLimit bytes
  // A worker may take it: the head is complete, the peer has closed, or the
  // head fills the buffer without ending.
  bool whole = false;
  int64_t acceptNs = 0;
};

HttpServer::HttpServer(WebModel& model, uint16_t port, WebInstance& instance, WebPlugins plugins,
                       HttpServerOptions options)
    : model_(model),
      instance_(instance),
      port_(port),
      plugins_(std::move(plugins)),
      options_(std::move(options)),
      clock_(options_.clock != nullptr ? *options_.clock : platform::DefaultClock()),
      gzipStore_(options_.gzipStore != nullptr ? options_.gzipStore : &BuiltInGzipStore()),
      classicStore_(options_.classicStore != nullptr ? options_.classicStore : &BuiltInClassicStore()),
      stopEvent_(clock_) {
  struct stat st {};
  const std::string webFolder = options_.workingFolder + "/" + kWebFolder;
  webFolderPresent_ = ::stat(webFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  instance_.model.store(&model_, std::memory_order_release);
  whiteList_.Parse(model_.WhiteListText().c_str());
  receiveBuffer_.reset(new char[WebConnection::kRequestLimit + 1]);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  freedFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  answeredFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

  // Every slot, with its event, exists before a thread starts; the workers
  // are waiting before the listener can hand them anything.
  for (int i = 0; i < kWorkers; ++i) slots_[i] = std::make_unique<Slot>(i, stop_, clock_);
  for (int i = 0; i < kWorkers; ++i) {
    slots_[i]->thread.Start(0, platform::kPriorityLowest, [this, i] {
      platform::ThreadActivity activity("HTTP Worker");
      WorkerThread(i);
    });
  }
  if (port_ != 0 || options_.anyPort) {
    listener_.Start(0, platform::kPriorityLowest, [this] {
      platform::ThreadActivity activity("HTTP Server");
      platform::RunGuarded("HTTP Server", [this] { ListenerThread(); });
    });
  }
}

HttpServer::~HttpServer() {
  stop_.store(true, std::memory_order_release);
  stopEvent_.Set();
  if (wakeFd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
  }
  listener_.Join();
  // A worker blocked in a receive or a send returns at once.
  for (auto& slot : slots_) {
    std::lock_guard lock(slot->socketMutex);
    if (slot->connection.socket().IsOpen()) ::shutdown(slot->connection.socket().Fd(), SHUT_RDWR);
  }
  for (auto& slot : slots_) slot->wake.Set();
  for (auto& slot : slots_) slot->thread.Join();
  if (wakeFd_ >= 0) ::close(wakeFd_);
  if (freedFd_ >= 0) ::close(freedFd_);
  if (answeredFd_ >= 0) ::close(answeredFd_);
}

// ---- listener ----------------------------------------------------------------

void HttpServer::ListenerThread() {
  const uint16_t bindPort = options_.anyPort ? 0 : port_;
  while (!stopping()) {
    platform::TcpListener listener;
    if (listener.Listen(bindPort, kBacklog)) {
      listeningPort_.store(listener.Port(), std::memory_order_release);
      std::printf("Opened web server http socket on port %d.\n", static_cast<int>(listener.Port()));
      std::fflush(stdout);
      if (!stopping()) Serve(listener);
      listeningPort_.store(0, std::memory_order_release);
    } else {
      std::printf("Error: Opening web server http socket on port %d failed!\n", static_cast<int>(port_));
      Penwick::Log(Penwick::kLogError, "Web server cannot listen on port {}: {}", port_,
                   std::strerror(listener.LastError()));
    }
    listener.Close();
    std::printf("Closed web server http socket.\n");
    std::fflush(stdout);
    if (stopping()) return;
    (void)stopEvent_.Wait(kReopenWaitMs);  // ends early at the stop
  }
}

// A connection whose reply has gone out and whose sending side is shut: a
// peer refused at the door, or one a worker has answered. What the peer
// still sends is read and dropped until it closes (at most kLingerMs, at
// most kLingerBytes), so that closing with unread bytes does not reset the
// connection and take the reply with it. The listener waits for these
// peers, a worker never does: a peer that keeps its end open holds nobody up.
struct HttpServer::Closing {
  platform::TcpConnection connection;
  int64_t untilNs = 0;
  size_t taken = 0;
};

void HttpServer::KeepUntilClosed(platform::TcpConnection&& connection, std::vector<Closing>& list, size_t limit,
                                 int64_t now) {
  // The oldest gives way when too many linger: it has had its reply.
  if (list.size() >= limit) list.erase(list.begin());
  list.push_back({std::move(connection), now + int64_t{kLingerMs} * kNsPerMs, 0});
  if (!Drain(list.back())) list.pop_back();
}

void HttpServer::RefuseAtTheDoor(platform::TcpConnection&& connection, std::vector<Closing>& refused, int64_t now) {
  const std::string address = connection.Peer().HostText();
  Penwick::Log(Penwick::kLogInfo, "Web connection from {} refused: the address is not on the white list", address);
  std::string page;
  page.reserve(sizeof kDeniedHead + sizeof kDeniedBodyStart + sizeof kDeniedExplanation + 128);
  page.append(kDeniedHead).append(kDeniedBodyStart).append(kDeniedExplanation).append(kDeniedAddressStart);
  page.append(address.substr(0, 15)).append(kDeniedAddressEnd).append(kDeniedBodyEnd);
  SendAtTheDoor(std::move(connection), page, refused, now);
}

void HttpServer::AnswerBusyAtTheDoor(platform::TcpConnection&& connection, std::vector<Closing>& refused,
                                     int64_t now) {
  const StatusPage& busy = kWaitingListBusy;
  SendAtTheDoor(std::move(connection),
                fmt::format(kStatusLineFormat, busy.code, busy.title) + busy.lines + kStatusPageHead + busy.text,
                refused, now);
}

void HttpServer::SendAtTheDoor(platform::TcpConnection&& connection, std::string_view page,
                               std::vector<Closing>& refused, int64_t now) {
  // A connection's send buffer takes the whole page: the listener never
  // waits on a peer.
  [[maybe_unused]] const ssize_t sent = ::send(connection.Fd(), page.data(), page.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  connection.ShutdownSend();
  KeepUntilClosed(std::move(connection), refused, kRefusedLimit, now);
}

// Takes what a closing connection's peer sent; false when the connection is
// done with (the peer closed, or has sent too much).
bool HttpServer::Drain(Closing& r) {
  while (true) {
    const ssize_t n = ::recv(r.connection.Fd(), receiveBuffer_.get(), WebConnection::kRequestLimit, MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (n == 0) return false;
    r.taken += static_cast<size_t>(n);
    if (r.taken >= kLingerBytes) return false;
  }
}

void HttpServer::Serve(platform::TcpListener& listener) {
  std::vector<Pending> pending;
  std::vector<Pending> kept;
  std::vector<Closing> refused;
  std::vector<Closing> answered;
  std::vector<Answered> sending;
  std::vector<Answered> fromWorkers;
  std::vector<size_t> polledPending;  // the pending connections whose heads are polled, in the poll's order
  pending.reserve(kPendingLimit);
  kept.reserve(kPendingLimit);
  refused.reserve(kRefusedLimit);
  answered.reserve(kAnsweredLimit);
  sending.reserve(kSendingLimit);
  fromWorkers.reserve(kAnsweredLimit + kSendingLimit);
  polledPending.reserve(kPendingLimit);
  std::vector<pollfd> fds;
  fds.reserve(kPendingLimit + kRefusedLimit + kAnsweredLimit + kSendingLimit + 4);
  while (!stopping()) {
    // The connections the workers have answered since the last pass. Their
    // wake is taken before the list: a worker hands its connection over
    // before it wakes the poll, so one handed over after the look leaves its
    // wake for the poll below (taken after the look, it could be lost, and
    // the idle poll waits without end).
    uint64_t count;
    [[maybe_unused]] const ssize_t answeredRead = ::read(answeredFd_, &count, sizeof count);
    {
      std::lock_guard lock(answeredMutex_);
      fromWorkers.swap(answeredHandOver_);
    }
    for (Answered& a : fromWorkers) {
      if (a.rest.empty()) {
        KeepUntilClosed(std::move(a.connection), answered, kAnsweredLimit, clock_.SteadyNs());
      } else {
        KeepSending(std::move(a), sending, answered, clock_.SteadyNs());
      }
    }
    fromWorkers.clear();
    // Before the workers are looked at: one that becomes free after the
    // look wakes the poll below.
    [[maybe_unused]] const ssize_t freedRead = ::read(freedFd_, &count, sizeof count);
    const bool waitsForWorker = HandOverWhole(pending);

    // The listener takes every new connection at once, whatever the list
    // holds (MakeRoom): one that waited in the system's queue would wait
    // there behind whatever another address queues.
    int64_t now = clock_.SteadyNs();
    int timeoutMs = kServePollMs;
    if (pending.empty() && refused.empty() && answered.empty() && sending.empty() && wakeFd_ >= 0 &&
        answeredFd_ >= 0) {
      // No connection whose time can run out: only a stop, a new connection
      // or a worker's answered one give the loop anything to do, and each
      // wakes the poll. (Without those events the loop looks every pass.)
      timeoutMs = -1;
    }

    fds.clear();
    fds.push_back({wakeFd_, POLLIN, 0});
    fds.push_back({listener.Fd(), POLLIN, 0});
    fds.push_back({answeredFd_, POLLIN, 0});
    // A free worker matters only to a whole request that waits for one.
    fds.push_back({freedFd_, static_cast<short>(waitsForWorker ? POLLIN : 0), 0});
    constexpr size_t kPendingAt = 4;
    polledPending.clear();
    for (size_t i = 0; i < pending.size(); ++i) {
      if (pending[i].whole) continue;
      fds.push_back({pending[i].connection.Fd(), POLLIN, 0});
      polledPending.push_back(i);
    }
    const size_t refusedAt = fds.size();
    for (const Closing& c : refused) fds.push_back({c.connection.Fd(), POLLIN, 0});
    const size_t answeredAt = fds.size();
    for (const Closing& c : answered) fds.push_back({c.connection.Fd(), POLLIN, 0});
    const size_t sendingAt = fds.size();
    for (const Answered& a : sending) fds.push_back({a.connection.Fd(), POLLOUT, 0});

    const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      Penwick::Log(Penwick::kLogError, "Web server stops serving: {}", std::strerror(errno));
      return;
    }
    if (stopping()) return;

    now = clock_.SteadyNs();
    // Refused and answered connections linger until their peers close or
    // their time is up. First: their lists are as they were polled only
    // until the listener answers another connection at the door.
    LetGo(refused, fds.data() + refusedAt, now);
    LetGo(answered, fds.data() + answeredAt, now);
    // The rests of answers go out as their readers take them; an answer
    // whose reader is done with goes among the answered.
    SendOn(sending, fds.data() + sendingAt, answered, now);

    // The heads on their way take what has come. No connection holds a
    // place in the list for longer than a head may take: one whose head has
    // not come is closed, a whole request that no worker has taken is
    // answered busy.
    std::vector<bool> closed(pending.size(), false);
    for (size_t k = 0; k < polledPending.size(); ++k) {
      Pending& p = pending[polledPending[k]];
      if ((fds[kPendingAt + k].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !Gather(p)) {
        closed[polledPending[k]] = true;
      }
    }
    for (size_t i = 0; i < pending.size(); ++i) {
      Pending& p = pending[i];
      if (closed[i] || now - p.acceptNs < int64_t{kHeadTimeoutMs} * kNsPerMs) continue;
      closed[i] = true;
      if (!p.whole) {
        Penwick::Log(Penwick::kLogTrace, "Web connection from {} closed: no request head within {} ms",
                     p.connection.Peer().HostText(), kHeadTimeoutMs);
        continue;
      }
      Penwick::Log(Penwick::kLogTrace, "Web request from {} answered busy: no worker took it within {} ms",
                   p.connection.Peer().HostText(), kHeadTimeoutMs);
      AnswerBusyAtTheDoor(std::move(p.connection), refused, now);
    }
    kept.clear();
    for (size_t i = 0; i < pending.size(); ++i) {
      if (!closed[i]) kept.push_back(std::move(pending[i]));
    }
    pending.swap(kept);
    // The closed ones close now: the next pass may wait for a long time.
    kept.clear();
    // Requests that became whole now go to free workers at once.
    HandOverWhole(pending);

    if ((fds[1].revents & POLLIN) != 0) {
      // A bounded number per pass: a flood of connections cannot keep the
      // listener from the heads on their way.
      for (int taken = 0; taken < kAcceptsPerPass; ++taken) {
        Pending p;
        if (listener.Accept(0, p.connection) != platform::TcpListener::AcceptResult::Accepted) break;
        accepted_.fetch_add(1, std::memory_order_release);
        // The white list as it stands now decides for this connection. A
        // peer outside it is answered here and now: it never waits for a
        // worker, nor holds a place while its head comes (or never comes).
        whiteList_.Refresh(model_.WhiteListText().c_str());
        const platform::SocketAddress peer = p.connection.Peer();
        p.peer = peer.IsIpv4() ? peer.Ipv4Address() : 0;
        if (!peer.IsIpv4() || !whiteList_.IsWhiteListed(p.peer)) {
          RefuseAtTheDoor(std::move(p.connection), refused, clock_.SteadyNs());
          continue;
        }
        p.acceptNs = clock_.SteadyNs();
        if (static_cast<int>(pending.size()) >= kPendingLimit && !MakeRoom(pending, p.peer, refused, p.acceptNs)) {
          Penwick::Log(Penwick::kLogTrace, "Web connection from {} answered busy: its address holds its share of "
                       "the waiting list", peer.HostText());
          AnswerBusyAtTheDoor(std::move(p.connection), refused, p.acceptNs);
          continue;
        }
        p.connection.SetSendTimeout(kSendTimeoutMs);
        pending.push_back(std::move(p));
      }
    }
  }
}

void HttpServer::LetGo(std::vector<Closing>& list, const pollfd* polled, int64_t now) {
  size_t kept = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    Closing& c = list[i];
    const bool readable = (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    if ((readable && !Drain(c)) || now >= c.untilNs) continue;
    if (kept != i) list[kept] = std::move(c);
    ++kept;
  }
  list.resize(kept);
}

void HttpServer::KeepSending(Answered&& answer, std::vector<Answered>& sending, std::vector<Closing>& answered,
                             int64_t now) {
  answer.takenNs = now;
  // What a reader takes at once goes now: most answers end here.
  size_t sent = 0;
  switch (answer.rest.SendSome(answer.connection.Fd(), kSendBudget, sent)) {
    case ReplyRest::Sent::kAll:
      answer.connection.ShutdownSend();
      KeepUntilClosed(std::move(answer.connection), answered, kAnsweredLimit, now);
      return;
    case ReplyRest::Sent::kFailed: return;
    case ReplyRest::Sent::kMore: break;
  }
  if (sending.size() >= kSendingLimit) {
    // The address that keeps the most answers waiting (the new one's
    // counted) gives up its oldest, so that whatever one machine leaves
    // unread, the others' answers go on; all alike, the oldest goes.
    size_t oldest = 0;
    int most = 0;
    for (size_t i = 0; i < sending.size(); ++i) {
      int count = sending[i].peer == answer.peer ? 1 : 0;
      for (const Answered& other : sending) count += other.peer == sending[i].peer ? 1 : 0;
      if (count > most) {
        most = count;
        oldest = i;
      }
    }
    Penwick::Log(Penwick::kLogTrace, "Web answer to {} cut short: its address leaves {} answers unread",
                 sending[oldest].connection.Peer().HostText(), most);
    sending.erase(sending.begin() + static_cast<std::ptrdiff_t>(oldest));
  }
  sending.push_back(std::move(answer));
}

void HttpServer::SendOn(std::vector<Answered>& sending, const pollfd* polled, std::vector<Closing>& answered,
                        int64_t now) {
  const int64_t timeout = int64_t{WebConnection::kSendTimeoutMs} * kNsPerMs;
  size_t kept = 0;
  const size_t count = sending.size();
  for (size_t i = 0; i < count; ++i) {
    Answered& a = sending[i];
    if ((polled[i].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      size_t sent = 0;
      const ReplyRest::Sent result = a.rest.SendSome(a.connection.Fd(), kSendBudget, sent);
      if (result == ReplyRest::Sent::kFailed) continue;
      if (result == ReplyRest::Sent::kAll) {
        a.connection.ShutdownSend();
        KeepUntilClosed(std::move(a.connection), answered, kAnsweredLimit, now);
        continue;
      }
      if (sent > 0) a.takenNs = now;
    }
    if (now - a.takenNs >= timeout) {
      Penwick::Log(Penwick::kLogTrace, "Web answer to {} dropped: its reader took nothing for {} ms",
                   a.connection.Peer().HostText(), WebConnection::kSendTimeoutMs);
      continue;
    }
    if (kept != i) sending[kept] = std::move(a);
    ++kept;
  }
  sending.resize(kept);
}

bool HttpServer::Gather(Pending& pending) {
  const size_t room = WebConnection::kRequestLimit - pending.request.size();
  const ssize_t n = ::recv(pending.connection.Fd(), receiveBuffer_.get(), room, MSG_DONTWAIT);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;  // an error ends it at once
  if (n == 0) {
    // The peer closed: a worker handles what came, when it can be a request.
    pending.whole = true;
    return pending.request.size() >= 3;
  }
  const size_t before = pending.request.size();
  pending.request.append(receiveBuffer_.get(), static_cast<size_t>(n));
  // From 4 bytes before the new ones: an end split over two receives.
  pending.whole = pending.request.size() >= WebConnection::kRequestLimit ||
                  HeadComplete(pending.request.c_str(), before >= 4 ? before - 4 : 0, pending.request.size());
  return true;
}

bool HttpServer::MakeRoom(std::vector<Pending>& pending, uint32_t peer, std::vector<Closing>& refused, int64_t now) {
  // The addresses that hold places, with the new one's, and their places.
  std::vector<std::pair<uint32_t, int>> places;
  places.reserve(pending.size() + 1);
  const auto placesOf = [&](uint32_t address) -> int& {
    for (auto& p : places)
      if (p.first == address) return p.second;
    return places.emplace_back(address, 0).second;
  };
  placesOf(peer);
  for (const Pending& p : pending) ++placesOf(p.peer);
  const int share = std::max(1, kPendingLimit / static_cast<int>(places.size()));
  const int own = placesOf(peer);
  // Below its share: the address that holds the most places gives up its
  // oldest, whatever it is. At its share or beyond: its own oldest
  // connection without a whole head that has had its time to send one.
  uint32_t giver = peer;
  if (own < share) {
    int most = 0;
    for (const auto& [address, count] : places) {
      if (count > most) {
        most = count;
        giver = address;
      }
    }
  }
  const int64_t grace = int64_t{kEvictAfterMs} * kNsPerMs;
  size_t oldest = pending.size();
  for (size_t i = 0; i < pending.size(); ++i) {
    const Pending& p = pending[i];
    if (p.peer != giver || (own >= share && (p.whole || now - p.acceptNs < grace))) continue;
    if (oldest == pending.size() || p.acceptNs < pending[oldest].acceptNs) oldest = i;
  }
  if (oldest == pending.size()) return false;
  Pending& given = pending[oldest];
  Penwick::Log(Penwick::kLogTrace, "Web connection from {} answered busy to make room: its address holds {} places",
               given.connection.Peer().HostText(), placesOf(giver));
  AnswerBusyAtTheDoor(std::move(given.connection), refused, now);
  pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(oldest));
  return true;
}

size_t HttpServer::NextInTurn(const std::vector<Pending>& pending) const {
  // Workers free, and busy for each address (the listener alone hands
  // them out, so what it counts is so or has become free since).
  int free = 0;
  for (const auto& s : slots_) free += s->busy.load(std::memory_order_acquire) ? 0 : 1;
  if (free == 0) return pending.size();
  const auto holdsOne = [&](uint32_t peer) {
    for (const auto& s : slots_) {
      if (s->busy.load(std::memory_order_acquire) && s->peer == peer) return true;
    }
    return false;
  };
  size_t next = pending.size();
  uint32_t nextRank = 0;
  for (size_t i = 0; i < pending.size(); ++i) {
    const Pending& p = pending[i];
    if (!p.whole) continue;
    // The addresses after the one served last come first, that one last.
    const uint32_t rank = p.peer - servedLast_ - 1;
    if (next != pending.size() && rank >= nextRank) continue;
    if (free <= kWorkersKept && holdsOne(p.peer)) continue;
    next = i;
    nextRank = rank;
  }
  return next;
}

bool HttpServer::HandOverWhole(std::vector<Pending>& pending) {
  while (true) {
    const size_t next = NextInTurn(pending);
    if (next == pending.size() || !HandOver(pending[next])) break;
    servedLast_ = pending[next].peer;
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(next));
  }
  return std::any_of(pending.begin(), pending.end(), [](const Pending& p) { return p.whole; });
}

bool HttpServer::HandOver(Pending& pending) {
  for (auto& s : slots_) {
    Slot& slot = *s;
    if (slot.busy.load(std::memory_order_acquire)) continue;
    {
      std::lock_guard lock(slot.socketMutex);
      slot.connection.Attach(std::move(pending.connection));
      std::memcpy(slot.connection.requestBuffer(), pending.request.data(), pending.request.size());
      slot.requestLength = pending.request.size();
    }
    slot.peer = pending.peer;
    slot.busy.store(true, std::memory_order_release);
    slot.wake.Set();
    return true;
  }
  return false;
}

// ---- workers -----------------------------------------------------------------

void HttpServer::WorkerThread(int index) {
  Slot& slot = *slots_[index];
  // After a reported exception the worker starts afresh.
  while (!platform::RunGuarded("HTTP Worker", [&] { RunWorker(slot); })) {
  }
}

void HttpServer::RunWorker(Slot& slot) {
  // A connection left by a run that ended in an exception is closed first.
  CloseConnection(slot);
  slot.wake.Reset();
  const auto free = [&] {
    slot.busy.store(false, std::memory_order_release);
    // A whole request waiting in the listener's list may come now.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(freedFd_, &one, sizeof one);
  };
  free();
  if (stopping()) return;
  while (true) {
    slot.wake.Wait();
    if (stopping()) {
      slot.busy.store(false, std::memory_order_release);
      return;
    }
    ServeConnection(slot);
    FinishConnection(slot);
    CloseConnection(slot);
    free();
    if (stopping()) return;
  }
}

void HttpServer::FinishConnection(Slot& slot) {
  WebConnection& connection = slot.connection;
  if (stopping() || connection.failed() || !connection.socket().IsOpen()) return;
  // The reply is made. What its reader has not taken yet goes on from the
  // listener as the reader takes it; then the peer reads its end. What the
  // peer still sends (a body nobody reads) is taken and dropped until it
  // closes too, so that the close is not a reset, which costs some clients
  // the end of the reply. The listener does both: a peer that takes its
  // time, or keeps its end open, must not keep the worker from the next
  // client.
  Answered answered;
  answered.rest = connection.TakeRest();
  {
    std::lock_guard lock(slot.socketMutex);
    if (answered.rest.empty()) ::shutdown(connection.socket().Fd(), SHUT_WR);
    answered.connection = std::move(connection.socket());
  }
  const platform::SocketAddress peer = answered.connection.Peer();
  answered.peer = peer.IsIpv4() ? peer.Ipv4Address() : 0;
  {
    std::lock_guard lock(answeredMutex_);
    // Bounded, for a listener that has stopped serving: the connection is
    // then closed at once.
    if (answeredHandOver_.size() >= static_cast<size_t>(kAnsweredLimit + kSendingLimit)) return;
    answeredHandOver_.push_back(std::move(answered));
  }
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(answeredFd_, &one, sizeof one);
}

void HttpServer::CloseConnection(Slot& slot) {
  slot.connection.DropRest();
  std::lock_guard lock(slot.socketMutex);
  platform::TcpConnection& socket = slot.connection.socket();
  if (!socket.IsOpen()) return;
  ::shutdown(socket.Fd(), SHUT_RD);
  socket.Close();
}

void HttpServer::ServeConnection(Slot& slot) {
  WebConnection& connection = slot.connection;
  // The listener has gathered the request: a whole head, what came before
  // the peer closed, or a head that fills the buffer without ending.
  char* buffer = connection.requestBuffer();
  const size_t length = slot.requestLength;
  buffer[length] = '\0';
  if (length >= WebConnection::kRequestLimit && !HeadComplete(buffer, 0, length)) {
    // Not a part of it is carried out: its first bytes may ask for anything.
    Penwick::Log(Penwick::kLogWarning, "Web request from {} refused: its head is longer than {} bytes",
                 connection.socket().Peer().HostText(), WebConnection::kRequestLimit);
    return connection.SendStatusPage(false, kHeadTooLarge);
  }
  if (length < 3) return;
  // Before the parse, which ends texts of the head with NULs.
  const size_t headEnd = HeadEnd(buffer, 0, length);
  RequestHead head;
  if (!ParseRequestHead(buffer, length, head)) {
    if (HasOtherMethod(buffer, length)) connection.SendStatusPage(false, kMethodNotImplemented);
    return;
  }
  if (headEnd != 0 && headEnd < length) {
    head.rest = buffer + headEnd;
    head.restLength = length - headEnd;
  }
  if (OnThisMachine(connection.socket()) && !NamesThisMachine(head.host)) return RefuseHost(connection, head.host);
  if ((head.webSocketKey != nullptr || head.fake) && plugins_.channel) {
    plugins_.channel->Run(*this, connection, head);
    return;
  }
  Dispatch(connection, head, head.path, false, false);
}

// ---- the host a request names -----------------------------------------------------

bool HttpServer::OnThisMachine(const platform::TcpConnection& socket) {
  const platform::SocketAddress peer = socket.Peer();
  if (!peer.IsIpv4()) return false;
  if (peer.Ipv4Address() == kLoopbackAddress) return true;
  const platform::SocketAddress local = socket.LocalAddress();
  return local.IsIpv4() && local.Ipv4Address() == peer.Ipv4Address();
}

bool HttpServer::NamesThisMachine(std::string_view hostHeader) {
  // HTTP/1.0 clients and scripts may send no Host; browsers always do.
  if (hostHeader.empty()) return true;
  const std::string_view host = HostOfHeader(hostHeader);
  if (IsAddressLiteral(host) || SameHostName(host, "localhost")) return true;
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
  if (name[0] != '\0' && SameHostName(host, name)) return true;
  // Its name on the local network (multicast DNS).
  if (name[0] != '\0' && host.size() == std::strlen(name) + 6 && SameHostName(host.substr(0, host.size() - 6), name) &&
      SameHostName(host.substr(host.size() - 6), ".local")) {
    return true;
  }
  // The full name, when the system knows one, is asked for once.
  std::call_once(fullNameOnce_, [this, &name] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (name[0] != '\0' && ::getaddrinfo(name, nullptr, &hints, &found) == 0) {
      if (found != nullptr && found->ai_canonname != nullptr) fullName_ = found->ai_canonname;
      ::freeaddrinfo(found);
    }
  });
  return !fullName_.empty() && SameHostName(host, fullName_);
}

void HttpServer::RefuseHost(WebConnection& connection, std::string_view hostHeader) {
  // A page elsewhere whose name was made to point at this machine (DNS
  // rebinding) names its own host: its requests never reach the routes.
  char shown[101];
  size_t n = 0;
  for (const char c : hostHeader) {
    if (n == sizeof shown - 1) break;
    shown[n++] = c >= 0x20 && c < 0x7F ? c : '?';
  }
  shown[n] = '\0';
  Penwick::Log(Penwick::kLogWarning, "Web request from {} refused: the host \"{}\" it names is not this machine",
               connection.socket().Peer().HostText(), shown);
  char escaped[sizeof shown * 6];
  size_t e = 0;
  for (size_t i = 0; i < n; ++i) {
    const char* entity = shown[i] == '<' ? "&lt;" : shown[i] == '>' ? "&gt;" : shown[i] == '&' ? "&amp;"
                         : shown[i] == '"' ? "&quot;" : nullptr;
    if (entity == nullptr) {
      escaped[e++] = shown[i];
    } else {
      for (; *entity != '\0'; ++entity) escaped[e++] = *entity;
    }
  }
  escaped[e] = '\0';
  char text[sizeof escaped + 256];
  std::snprintf(text, sizeof text,
                "The host \"%s\" that this request names is not this machine. Address the decoder by its IP "
                "address, as localhost or by its host name.",
                escaped);
  connection.SendStatusPage(false, 403, "FORBIDDEN", text);
}

// ---- channels -----------------------------------------------------------------

const StatusPage* HttpServer::EnterChannel(uint32_t peer) {
  const std::lock_guard<std::mutex> lock(channelMutex_);
  if (channelPeers_.size() >= kChannelLimit) return &kChannelsInUse;
  if (std::count(channelPeers_.begin(), channelPeers_.end(), peer) >= kChannelsPerPeer) {
    return &kChannelsOfAddressInUse;
  }
  channelPeers_.push_back(peer);
  channels_.store(static_cast<int>(channelPeers_.size()), std::memory_order_release);
  return nullptr;
}

void HttpServer::LeaveChannel(uint32_t peer) {
  const std::lock_guard<std::mutex> lock(channelMutex_);
  const auto held = std::find(channelPeers_.begin(), channelPeers_.end(), peer);
  if (held != channelPeers_.end()) channelPeers_.erase(held);
  channels_.store(static_cast<int>(channelPeers_.size()), std::memory_order_release);
}

// ---- sessions -----------------------------------------------------------------

int32_t HttpServer::OpenSession(WebRequest& request) {
  // Whatever it loads: a page of another site would take a slot, and might
  // learn the id.
  if (request.head.crossSite) {
    RefuseOtherSite(request);
    return 0;
  }
  const uint32_t peer = request.peer();
  const int64_t now = clock_.SteadyNs();
  const int slot = sessions_.Choose(peer, now, [this](int32_t client) { return model_.ClientLoggedIn(client); });
  if (slot < 0) {
    Penwick::Log(Penwick::kLogWarning,
                 "Web request from {} opens no session: every session is in use or logged in",
                 request.connection.socket().Peer().HostText());
    request.SendStatusPage(kNoSessionFree);
    return 0;
  }
  // Nothing of the slot's previous holder may stay with the new client;
  // when that cannot be made sure of, the holder keeps its slot.
  if (!model_.StartSessionClient(SessionTable::ClientOf(slot))) {
    request.SendStatusPage(kServerBusy);
    return 0;
  }
  const int32_t id = sessions_.Open(slot, peer, now).id;
  model_.SetClientSession(SessionTable::ClientOf(slot), id);
  return id;
}

void HttpServer::RenewSessionAfterLogIn(int32_t client) {
  if (client == SessionTable::kRemoteClient) return;
  const int32_t next = model_.TakeNextSession(client);
  if (next == 0) return;
  if (!sessions_.Rename(client, next)) {
    Penwick::Log(Penwick::kLogWarning,
                 "Web client {} is logged out again: the session id its log-in named to go on with is taken", client);
    model_.StartSessionClient(client);
  }
  model_.SetClientSession(client, sessions_.IdOf(client));
}

bool HttpServer::MayServeOtherSite(WebRequest& request) {
  const RequestHead& head = request.head;
  if (!head.crossSite || head.documentLoad) return true;
  RefuseOtherSite(request);
  return false;
}

void HttpServer::RefuseOtherSite(WebRequest& request) {
  Penwick::Log(Penwick::kLogInfo, "Web request from {} refused: it comes from another site's page",
               request.connection.socket().Peer().HostText());
  request.SendStatusPage(kCrossSiteRefused);
}

bool HttpServer::ResolveScriptSession(WebRequest& request, int32_t& session, int32_t& client) {
  if (!model_.IsReady() || stopping()) return false;
  if (session == 0) {
    session = OpenSession(request);
    if (session == 0) return false;
  }
  if (session == SessionTable::kRemoteSession) {
    client = SessionTable::kRemoteClient;
    return true;
  }
  client = FindSession(session, request.peer());
  if (client < 0) {
    request.connection.SendText(kSessionGone);
    return false;
  }
  return true;
}

void PressButton(WebModel& model, int32_t client, PButton& button) {
  WebModel::InputLock input;
  if (model.IsReady() && model.LockInput(input)) button.Trigger(client);
}

void HttpServer::PressButton(int32_t client, PButton& button) { web::PressButton(model_, client, button); }

// ---- dispatch ----------------------------------------------------------------

bool HttpServer::Dispatch(WebConnection& connection, const RequestHead& head, char* path, bool upgraded, bool fake) {
  const bool last = stopping();
  int instance = 0;
  path = StripInstancePrefix(path, instance);
  const Route route = FindRoute(path);
  // Files (the stores, the working folder's) touch nothing the mutex guards,
  // so they never wait for it: a page's many images and scripts would
  // otherwise queue behind each other and the page's requests, and on a
  // loaded machine the last of them would be turned away busy.
  const bool filesOnly = ServesFilesOnly(route);
  std::unique_lock<platform::TimedMutex> lock =
      filesOnly ? std::unique_lock<platform::TimedMutex>(requestMutex_, std::defer_lock)
                : platform::LockFor(requestMutex_, kRequestMutexWaitMs);
  if (!filesOnly && !lock.owns_lock()) {
    // Never handled without the mutex: the routes share the model, the
    // sessions and the current page.
    Penwick::Log(Penwick::kLogWarning, "Web request not handled: the server was busy for {} ms",
                 kRequestMutexWaitMs);
    connection.SendStatusPage(upgraded, kServerBusy);
    return !last;
  }
  if (!model_.IsReady()) return !last;
  struct Counted {
    std::atomic<int>& count;
    explicit Counted(std::atomic<int>& c) : count(c) { count.fetch_add(1, std::memory_order_relaxed); }
    ~Counted() { count.fetch_sub(1, std::memory_order_relaxed); }
  } counted(instance_.requests);
  // Long password work deeper down lets the mutex go meanwhile (as a route
  // gives it back for a wait), so that other requests are answered.
  bool gave = false;
  const platform::HeldLock held(
      [&] {
        gave = lock.owns_lock();
        if (gave) lock.unlock();
      },
      [&] {
        if (gave) lock.lock();
      });
  WebRequest request{connection, *this, head, path, instance, upgraded, fake, &lock};
  RoutePath(request, route);
  return !last;
}

void HttpServer::RoutePath(WebRequest& request, Route route) {
  WebConnection& c = request.connection;
  const char* path = request.path;
  switch (route) {
    case Route::kNoWebSocket: c.SendText(kNoWebSockets); return;
    case Route::kLogRedirect: c.SendText(kLogRedirect); return;
    case Route::kLogList: {
      const std::string folder = model_.LogFolder();
      c.SendOkHead(kTypeHtml, false);
      WebLogPages::SendLogFileList(c, folder);
      return;
    }
    case Route::kLogFile: return RouteLogFile(request);
    case Route::kFrameset: {
      if (!plugins_.frameset) break;
      if (request.head.crossSiteByReferer || (request.head.crossSite && request.head.documentLoad)) {
        // A link followed from another site, or (where the browser does not
        // say which) that site's hidden frame: neither opens a session. The
        // page sent loads the interface again as this site's own, which a
        // browser does only in a window of its own, never in another site's
        // frame (the page refuses to be framed by another site).
        Penwick::Log(Penwick::kLogInfo, "Web request from {} for the interface named another site: sent on",
                     c.socket().Peer().HostText());
        c.SendOkHead(kTypeHtml, false);
        c.SendText(kLoadAsOwnPage);
        return;
      }
      // Each load opens a session.
      const int32_t session = OpenSession(request);
      if (session == 0) return;
      c.SendOkHead(kTypeHtml, false);
      plugins_.frameset(request, session);
      return;
    }
    case Route::kObjectsJs:
    case Route::kOldObjectsJs: {
      // A page that includes a script reads what it declares: the values,
      // never for another site, whatever the session.
      const bool old = route == Route::kOldObjectsJs;
      const auto& writer = old ? plugins_.oldObjectsJs : plugins_.objectsJs;
      if (!writer) break;
      // A browser's load that names no page may be another site's page
      // that hid its address: the interfaces' own loads always name theirs.
      if (request.head.crossSite || request.head.unmarkedBrowserLoad) return RefuseOtherSite(request);
      writer(request, ScriptSession(path, old ? 15 : 11));
      return;
    }
    case Route::kLoginKey: {
      // Only for a session's own page: the remote-control client never logs
      // in, and another site's page has no business with a log-in.
      if (request.head.crossSite) return RefuseOtherSite(request);
      const int32_t session = ScriptSession(path, 10);
      const int32_t client = session > 0 ? FindSession(session, request.peer()) : -1;
      const std::string challenge = client >= 0 ? model_.LoginChallenge(client) : std::string();
      if (challenge.empty()) {
        c.SendText(kSessionGone);
        return;
      }
      c.SendOkHead(kTypeJson, false);
      c.SendText(challenge);
      return;
    }
    case Route::kUpdate:
    case Route::kJson: {
      // These set values and press buttons: never on behalf of another site.
      if (request.head.crossSite) return RefuseOtherSite(request);
      const auto& handler = route == Route::kUpdate ? plugins_.update : plugins_.json;
      if (!handler) break;
      handler(request, request.path + (route == Route::kUpdate ? 7 : 5));
      return;
    }
    case Route::kMenuPage:
      if (!plugins_.menuPage) break;
      // It changes the current page of every classic browser.
      if (!MayServeOtherSite(request)) return;
      return RouteMenuPage(request);
    case Route::kEmptyPage:
      c.SendOkHead(kTypeHtml, false);
      c.SendText(kEmptyPageStart);
      c.SendText(kEmptyPageLogo);
      c.SendText(kEmptyPageEnd);
      return;
    case Route::kSettingsPage:
      if (!plugins_.settingsOverview) break;
      if (!MayServeOtherSite(request)) return;
      return RouteSettingsPage(request);
    case Route::kClassicFile: return RouteClassicFile(request);
    case Route::kDeveloperImage: return RouteDeveloperImage(request);
    case Route::kFavicon: return RouteFavicon(request);
    case Route::kFile: return RouteFile(request);
    case Route::kNotFound: break;
  }
  request.SendStatusPage(kPageNotFound);
}

void HttpServer::RouteLogFile(WebRequest& request) {
  const std::string folder = model_.LogFolder();
  // A long file must not hold up the other workers.
  request.ReleaseRequestMutex();
  const char* name = request.path + 5;
  const ResolvedFile file = ResolveInFolder(folder, name);
  if (file.state == ResolvedFile::kOutside) {
    request.connection.SendText(kNameRefused);
    return;
  }
  request.connection.SendOkHead(kTypeHtml, false);
  // The not-found line names what was asked for, not where the server keeps
  // its files.
  WebLogPages::SendLogFile(request.connection, name, file.state == ResolvedFile::kFound ? file.path : std::string(),
                           name);
}

void HttpServer::RouteMenuPage(WebRequest& request) {
  const char* path = request.path;
  if (std::strlen(path) > 6) {
    const int id = PathNumber(path + 6);
    setCurrentPageId(id == 0 ? kStartPageId : id);
  }
  request.connection.SendOkHead(kTypeHtml, false);
  plugins_.menuPage(request, NumberAfter(path, '?'));
}

void HttpServer::RouteSettingsPage(WebRequest& request) {
  const char* path = request.path;
  int width = 0;
  int session = 0;
  if (std::strlen(path) > 7) {
    const int id = PathNumber(path + 7);
    setCurrentPageId(id == 0 ? kStartPageId : id);
    width = NumberAfter(path, ',');
    session = NumberAfter(path, '?');
  }
  // The page sends its head, or its session error, itself.
  plugins_.settingsOverview(request, width, session);
}

}  // namespace web
