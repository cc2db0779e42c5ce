#pragma once
// The web server's view of the program's Model:
//
//     web::ModelWebModel webModel(model);
//     web::WebPlugins plugins;
//     web::InstallClientRequests(plugins);
//     web::HttpServer server(webModel, port, instance, std::move(plugins));
//
// - ready while the Model runs with its parameter model and its tree;
// - the white list is the parameter model's copy of the setting, read under
//   the tree lock (the copy walk writes it there); when the lock stays busy
//   the text read last serves;
// - pacing: the per-client events of the first display history, the one the
//   instance configuration's display hook 3 feeds;
// - before a client's request the two feedback parameters (11714, 11715)
//   take the stream and playing-now states of the instance configuration,
//   then the Model prepares the client (Model::prepareParSet); the request
//   applies the client's input under the Model's tree lock
//   (Model::LockTree), its address told to the parameter model first (failed
//   log-ins are counted and logged by it); after it, when a client changed a
//   value, the Model's
//   update (Model::UpdateParSet), then the web walk over all parameters;
// - a new session's client gets every enumeration's option list marked and
//   is logged out.
//
// The server must be destroyed before the Model stops.
#include <mutex>
#include <string>

#include "web/WebModel.h"

class Model;

namespace web {

class ModelWebModel final : public WebModel {
 public:
  static constexpr int kStreamStateId = 11714;
  static constexpr int kPlayingNowId = 11715;
  static constexpr int kDisplayHookSlot = 3;
  static constexpr int kWhiteListLockMs = 1000;

  explicit ModelWebModel(::Model& model) : model_(model) {}

  bool IsReady() override;
  std::string WhiteListText() override;
  std::string LogFolder() override;
  ParamRegistry* Params() override;
  void WaitForDisplay(int32_t client, int timeoutMs) override;
  void PrepareClient(int32_t client) override;
  void SetClientAddress(int32_t client, const char* address) override;
  bool LockInput(InputLock& lock) override;
  void FinishClientRequest() override;
  bool StartSessionClient(int32_t client) override;
  bool ClientLoggedIn(int32_t client) override;
  std::string LoginChallenge(int32_t client) override;
  int32_t TakeNextSession(int32_t client) override;
  void SetClientSession(int32_t client, int32_t session) override;

 private:
  ::Model& model_;
  std::mutex whiteListMutex_;
  std::string whiteList_;
};

}  // namespace web
