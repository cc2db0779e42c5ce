#pragma once
// What the web server needs of the parameter model, as an interface the
// model side implements (the server sits in the highest folder, the model
// below it, and the model must not know the server's classes).
//
// Every call comes from a web thread: IsReady and LogFolder from a worker
// that holds the server's request mutex, WhiteListText from the listener for
// every accepted connection. The implementation takes the model's own locks
// where it needs them.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/Mutex.h"

class ParamRegistry;
class PButton;

namespace web {

class WebModel {
 public:
  virtual ~WebModel() = default;

  // True while the model holds both its parameter model and its parameter
  // tree. Requests are dispatched only then; otherwise they get no reply
  // (start-up and shutdown).
  virtual bool IsReady() = 0;

  // The current text of the white-list setting. The listener compares it
  // with the list it parsed last, so an edit applies from the next accepted
  // connection on.
  virtual std::string WhiteListText() = 0;

  // The log folder of the settings paths; empty when there is none.
  virtual std::string LogFolder() = 0;

  // ---- The client requests (update, JSON, sessions) ----
  // Called under the request mutex unless said otherwise; the defaults serve
  // a model without parameters.

  // The parameter tree; null while there is none.
  virtual ParamRegistry* Params() { return nullptr; }
  // Waits at most timeoutMs for the display feed's next block for a client
  // (its per-client event). Called without the request mutex.
  virtual void WaitForDisplay(int32_t /*client*/, int /*timeoutMs*/) {}
  // Before a client's update or JSON request: the feedback parameters take
  // the stream and playing-now states, the client's parameter set is
  // prepared.
  virtual void PrepareClient(int32_t /*client*/) {}
  // Before a client's input is applied: the address (dotted IPv4) its
  // request comes from, by which failed log-ins are counted and logged.
  virtual void SetClientAddress(int32_t /*client*/, const char* /*address*/) {}
  // Held while a request applies a client's input to the parameters (the
  // body of an update or JSON request, a button press), so that no walk,
  // save or load meets a request half applied. False when the model's lock
  // was not had in time: the request then leaves the parameters alone. A
  // model without such a lock has nothing to take.
  using InputLock = std::unique_lock<platform::RecursiveTimedMutex>;
  virtual bool LockInput(InputLock& /*lock*/) { return true; }
  // After a client's update or JSON request: pending changes reach the
  // running parameter set, then the parameters are re-evaluated for the web.
  virtual void FinishClientRequest() {}
  // A new session takes a client index: every enumeration's option list is
  // marked for the client, and the client is logged out with its log-in
  // fields and display emptied. False when that could not be done (the
  // model's lock was not had in time): the session is then not opened.
  virtual bool StartSessionClient(int32_t /*client*/) { return true; }
  // A new log-in challenge of a client, with the key its password is sealed
  // to, as JSON (model/LoginSeal.h); empty when none can be given.
  virtual std::string LoginChallenge(int32_t /*client*/) { return {}; }
  // The session id a client's page goes on with after the log-in its request
  // has just made, once; 0 when the session keeps its id.
  virtual int32_t TakeNextSession(int32_t /*client*/) { return 0; }
  // The id a client's session holds from now on (opened, or moved after a
  // log-in), so that a log-in that names a held id to go on with is refused.
  virtual void SetClientSession(int32_t /*client*/, int32_t /*session*/) {}
  // Whether a client index is logged in (with password protection on). A
  // model that cannot tell in time says it is, so that the session is kept.
  virtual bool ClientLoggedIn(int32_t /*client*/) { return false; }
};

// Presses a button for a client while the model is ready; the button runs
// its action only when it is in effect and the client may press it.
void PressButton(WebModel& model, int32_t client, PButton& button);

// The process-wide record through which a server reaches its model: the
// server stores its model here when it is built, and counts the requests it
// is dispatching. One record serves every server the process builds in turn.
struct WebInstance {
  std::atomic<WebModel*> model{nullptr};
  std::atomic<int> requests{0};
};

}  // namespace web
