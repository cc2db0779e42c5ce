#pragma once
// A server of the test's routes (plugins_) on a free loopback port, over the
// fixture's tree of real parameter objects; stopped after each test.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/WebTestSupport.h"
#include "tests/web/ParamFixture.h"
#include "web/HttpServer.h"

namespace webtest {

class ParamServerTest : public ::testing::Test {
 protected:
  void TearDown() override { server_.reset(); }

  void Start() {
    port_ = StartOnFreePort(server_, model_, instance_, plugins_);
    ASSERT_NE(port_, 0);
  }

  std::string Get(const std::string& path) { return Exchange(port_, "GET " + path + " HTTP/1.0\r\n\r\n"); }

  ParamWebModel model_;
  web::WebInstance instance_;
  web::WebPlugins plugins_;
  std::unique_ptr<web::HttpServer> server_;
  uint16_t port_ = 0;
};

}  // namespace webtest
