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
#include <string>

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
};

// The process-wide record through which a server reaches its model: the
// server stores its model here when it is built, and counts the requests it
// is dispatching. One record serves every server the process builds in turn.
struct WebInstance {
  std::atomic<WebModel*> model{nullptr};
  std::atomic<int> requests{0};
};

}  // namespace web
