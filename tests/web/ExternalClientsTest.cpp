// WebSocket clients we did not write hold a channel for 1,000 requests:
// python3-websockets (Debian) and the npm package ws (scripts/
// install-node-clients.sh, pinned); each checks every reply itself. Pages of
// other origins are refused the channel, and so is a machine's third.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/WebTestSupport.h"
#include "tests/web/ParamServerFixture.h"
#include "web/ClientRequests.h"
#include "web/HttpServer.h"

namespace {

class ExternalClientsTest : public webtest::ParamServerTest {
 protected:
  void SetUp() override {
    web::InstallClientRequests(plugins_);
    Start();
  }

  static std::string Source(const std::string& path) { return std::string(TRAVOX_SOURCE_DIR) + "/" + path; }
};

TEST_F(ExternalClientsTest, PythonWebsockets) {
  const std::string out = webtest::Run("/usr/bin/python3 " + Source("tests/web/clients/ws_client.py") + " " +
                                       std::to_string(port_) + " 1000 2>&1");
  EXPECT_EQ(out, "ok 1000\n");
}

// Pages of other origins get no channel: another site, another port of this
// machine, a browser that says "same-site".
TEST_F(ExternalClientsTest, PythonWebsocketsFromOtherOriginsAreRefused) {
  const std::string out = webtest::Run("/usr/bin/python3 " + Source("tests/web/clients/ws_origin.py") + " " +
                                       std::to_string(port_) + " 2>&1");
  EXPECT_EQ(out, "another site: refused\nanother port: refused\nsame site: refused\nown page: open\nno origin: open\n");
}

// A channel beyond the places of its address is an opening refused with a
// status the client reads, and the time to wait.
TEST_F(ExternalClientsTest, PythonWebsocketsBeyondTheAddressPlacesAreRefused) {
  const std::string out = webtest::Run("/usr/bin/python3 " + Source("tests/web/clients/ws_places.py") + " " +
                                       std::to_string(port_) + " 2>&1");
  EXPECT_EQ(out, "open\nopen\nrefused 503, retry after 10\n");
}

TEST_F(ExternalClientsTest, NodeWs) {
  // Installed on demand, so that every worktree and machine has it.
  webtest::Run("bash " + Source("scripts/install-node-clients.sh") + " 2>&1");
  const std::string out = webtest::Run("NODE_PATH=" + Source(".cache/node/node_modules") + " node " +
                                       Source("tests/web/clients/ws_client.js") + " " + std::to_string(port_) +
                                       " 1000 2>&1");
  EXPECT_EQ(out, "ok 1000\n");
}

}  // namespace
