#pragma once
// Test support for the classic interface: a web model over a parameter tree
// the test builds node by node, served with the classic pages and the
// client requests, and the comparison of pages with golden files in which
// every session number stands as "@S@".
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "params/LayoutParams.h"
#include "params/ParamRegistry.h"
#include "tests/params/ParamTestSupport.h"
#include "tests/support/WebTestSupport.h"
#include "web/ClassicPages.h"
#include "web/ClientRequests.h"
#include "web/HttpServer.h"

namespace classictest {

class TreeModel final : public web::WebModel {
 public:
  bool IsReady() override { return true; }
  std::string WhiteListText() override { return ""; }
  std::string LogFolder() override { return ""; }
  ParamRegistry* Params() override { return &tree; }

  // Appends a node in build order.
  template <typename T>
  T& Add(std::unique_ptr<T> node) {
    node->Initialise();
    return tree.AddParam(std::move(node), position_++);
  }
  PSubLevel& Page(int32_t id, int32_t level, const char* label) {
    return Add(std::make_unique<PSubLevel>(&owner, tree.clientText(), id, level, nullptr, ParamNames("S"),
                                           ParamLabels(label)));
  }
  PHr& Heading(int32_t id, const char* caption, int32_t columns = 1) {
    return Add(std::make_unique<PHr>(&owner, tree.clientText(), id, caption, columns));
  }
  PBr& Break(bool newColumn, int32_t columns = 1, bool compact = false) {
    return Add(std::make_unique<PBr>(&owner, tree.clientText(), compact, newColumn, columns));
  }
  PCopy& Copy(int32_t id) { return Add(std::make_unique<PCopy>(&owner, tree.clientText(), id)); }

  paramtest::FakeOwner owner;
  ParamRegistry tree;

 private:
  int32_t position_ = 0;
};

// A server of the classic pages on a model; stopped when destroyed.
class ClassicServer {
 public:
  explicit ClassicServer(web::WebModel& model) {
    web::WebPlugins plugins;
    web::InstallClientRequests(plugins);
    web::InstallClassicInterface(plugins);
    port_ = webtest::StartOnFreePort(server_, model, instance_, std::move(plugins));
  }

  uint16_t port() const { return port_; }
  web::HttpServer& server() { return *server_; }
  // The whole reply to a GET of the path.
  std::string Get(const std::string& path) {
    return webtest::Exchange(port_, "GET " + path + " HTTP/1.0\r\n\r\n");
  }
  // A new session, as a frameset load opens it.
  std::string NewSession() {
    const std::string page = Get("/tw");
    const size_t at = page.find("left/?");
    if (at == std::string::npos) return "";
    return page.substr(at + 6, page.find('"', at) - at - 6);
  }

 private:
  web::WebInstance instance_;
  std::unique_ptr<web::HttpServer> server_;
  uint16_t port_ = 0;
};

inline std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string GoldenPath(const std::string& name) { return std::string(TRAVOX_WEB_GOLDEN) + "/" + name; }

// Compares a page with its golden file, the session written as "@S@".
// TRAVOX_WRITE_GOLDEN=1 writes the file instead (to review before commit).
inline void ExpectGolden(const std::string& name, const std::string& page, const std::string& session) {
  const std::string text = ReplaceAll(page, session, "@S@");
  if (std::getenv("TRAVOX_WRITE_GOLDEN") != nullptr) {
    std::ofstream(GoldenPath(name), std::ios::binary) << text;
    return;
  }
  const std::string golden = ReadFile(GoldenPath(name));
  ASSERT_FALSE(golden.empty()) << name;
  EXPECT_EQ(text, golden) << name;
}

}  // namespace classictest
