#pragma once
// A web server on a free loopback port with the test file stores, a working
// folder and a log folder of its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/Clock.h"
#include "tests/core/TempFolder.h"
#include "tests/support/WebTestSupport.h"
#include "web/FileStore.h"
#include "web/HttpServer.h"

namespace web {
// Built from tests/web/fixtures by the same build step as the program's stores.
const FileStore& TestGzipStore();
const FileStore& TestClassicStore();
}  // namespace web

class ServerFixture : public ::testing::Test {
 protected:
  void TearDown() override { server_.reset(); }

  void Start(web::WebPlugins plugins = {}, const platform::Clock* clock = nullptr) {
    web::HttpServerOptions options;
    options.clock = clock;
    options.workingFolder = work_.path();
    options.gzipStore = &web::TestGzipStore();
    options.classicStore = &web::TestClassicStore();
    model_.SetLogFolder(logs_.path());
    port_ = webtest::StartOnFreePort(server_, model_, instance_, std::move(plugins), options);
    ASSERT_NE(port_, 0);
  }

  std::string Get(const std::string& path) { return webtest::Exchange(port_, "GET " + path + " HTTP/1.0\r\n\r\n"); }

  // The stored bytes of an entry of a test store.
  static std::string Stored(const web::FileStore& store, const char* name) {
    const web::StoredFile* file = store.Find(name);
    EXPECT_NE(file, nullptr) << name;
    return file != nullptr ? std::string(reinterpret_cast<const char*>(store.Data(*file)), file->length)
                           : std::string();
  }
  static std::string Fixture(const std::string& name) {
    return TempFolder::Read(std::string(TRAVOX_WEB_FIXTURES) + "/" + name);
  }
  static std::string OkHead(const std::string& type, bool cacheable, bool gzip = false) {
    return "HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\n" +
           (cacheable ? "Cache-Control: hmax-age=3600\r\n"
                      : "Cache-Control: no-cache, no-store, must-revalidate\r\nPragma: no-cache\r\nExpires: 0\r\n") +
           (gzip ? "Content-Encoding: gzip\r\n" : "") +
           (type.rfind("text/html", 0) == 0 ? kNoFraming : "") + "\r\n";
  }

  // The lines by which a page refuses to be shown in another site's frame.
  static constexpr char kNoFraming[] =
      "Content-Security-Policy: frame-ancestors 'self'\r\nX-Frame-Options: SAMEORIGIN\r\n";
  static constexpr char kRedirect[] = "HTTP/1.0 302 Found\r\nLocation: /log/\r\n\r\n";
  static constexpr char kNotFound[] = "HTTP/1.0 404 NOT FOUND\r\nContent-Type: text/html\r\n\r\nPage not found";
  static constexpr char kRefused[] =
      "HTTP/1.0 403 FORBIDDEN\r\nContent-Type: text/html; charset=UTF-8\r\n\r\nNo access to this URL!";

  webtest::FakeWebModel model_;
  web::WebInstance instance_;
  TempFolder work_;
  TempFolder logs_;
  // A clock a test may give the server: it outlives the server, whose
  // threads read it until the fixture ends the server.
  platform::FakeClock clock_;
  std::unique_ptr<web::HttpServer> server_;
  uint16_t port_ = 0;
};
