// Every stored setting of the program, set by a client through the JSON set
// request at its minimum, its maximum, one slider step above the minimum,
// half a step above it and its default (and, for float settings whose range
// holds it, the tiniest positive value), is saved and comes back from the file
// of a restarted program as the very same value: the client's check and the
// load's check agree.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <string>
#include <vector>

#include "model/PortParam.h"
#include "params/PBool.h"
#include "params/PEnum.h"
#include "params/PFloat.h"
#include "params/PInt.h"
#include "params/PString.h"
#include "params/Password.h"
#include "params/TextFormat.h"
#include "tests/core/TempFolder.h"
#include "tests/model/ProgramTree.h"
#include "web/JsonReply.h"
#include "web/JsonRequest.h"
#include "web/WebConnection.h"
#include "web/WebModel.h"

namespace {

ProgramTree::Options Program() {
  ProgramTree::Options o;
  o.adapters = {{"eth0", "192.0.2.10", "", 2}, {"wlan0", "192.0.2.20", "", 3}};
  o.devices = {{3, "Card A (ALSA)", "Card A (ALSA)"}, {7, "Card B (JACK)", "Card B (JACK Audio Connection Kit)"}};
  o.rds = true;
  return o;
}

struct NoServer : web::WebModel {
  bool IsReady() override { return true; }
  std::string WhiteListText() override { return {}; }
  std::string LogFolder() override { return {}; }
};

// A client's JSON set of one value text, as the request worker runs it for
// the requests without a session (client 29).
void JsonSet(web::WebConnection& connection, ParamRegistry& tree, int32_t id, const std::string& value) {
  std::string text = "{\"" + std::to_string(id) + "\":{\"new_value\":\"";
  for (char c : value) {
    if (c == '"' || c == '\\') text += '\\';
    if (c == '\n') {
      text += "\\n";
      continue;
    }
    text += c;
  }
  text += "\"}}";
  connection.ResetReply();
  web::JsonReply reply(connection, false);
  NoServer server;
  reply.Raw("{ ");
  web::JsonSetRequest(server, tree, reply, kSessionlessClient).Run(text.data());
}

// The texts a client sends for the cases of a node: minimum, maximum, one
// step, half a step, default (fewer where the class has fewer).
std::vector<std::string> CaseTexts(Param& node) {
  std::vector<std::string> out;
  auto number = [](float v) { return fmt::format("{}", static_cast<double>(v)); };
  if (auto* f = dynamic_cast<PFloat*>(&node)) {
    const float range = f->GetRange();
    out = {number(f->minValue()), number(f->maxValue())};
    if (range > 0.0f) {
      out.push_back(number(f->ValueFromPosition(1.0f / range)));
      out.push_back(number(f->ValueFromPosition(1.5f / range)));
    }
    out.push_back(number(f->GetValue(0)));
    if (f->minValue() <= 1e-40f && 1e-40f <= f->maxValue()) out.push_back("1e-40");
  } else if (auto* i = dynamic_cast<PInt*>(&node)) {
    // A port number takes only 1..65535 of its five digits.
    const bool port = dynamic_cast<PPort*>(&node) != nullptr;
    const int64_t min = port ? PPort::kFirstPort : i->minValue();
    const int64_t max = port ? PPort::kLastPort : i->maxValue();
    out = {std::to_string(min), std::to_string(max), std::to_string(min + 1), std::to_string(i->GetValue(0))};
  } else if (auto* b = dynamic_cast<PBool*>(&node)) {
    out = {"0", "1", b->GetValue(0) ? "1" : "0"};
  } else if (auto* e = dynamic_cast<PEnum*>(&node)) {
    if (e->optionCount() > 0) {
      out = {e->options()[0].key, e->options()[e->optionCount() - 1].key};
      for (int32_t k = 0; k < e->optionCount(); ++k)
        if (e->options()[k].value == e->GetValue(0)) out.push_back(e->options()[k].key);
    }
  } else if (auto* s = dynamic_cast<PString*>(&node)) {
    const auto cut = [&](std::string t) { return t.substr(0, static_cast<size_t>(s->maxLength())); };
    out = {"", cut("a\\b\nc d"), cut(std::string(static_cast<size_t>(s->maxLength()), 'x')), s->GetValue(0)};
  }
  return out;
}

// The value a node holds, as the settings file and the JSON reply give it.
std::string Held(Param& node) { return node.GetValueText(0) ? node.GetValueText(0) : ""; }

TEST(SettingsRoundTrip, EveryValueAClientSetsComesBackAfterASaveAndARestart) {
  SetPasswordHashCost(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN);
  TempFolder folder;
  std::atomic<bool> stop{false};
  web::WebConnection connection(0, stop);
  size_t sets = 0;
  size_t checked = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string file = folder / ("round" + std::to_string(round) + ".ini");
    ProgramTree p(Program());
    p.tree->RefreshClientAccess();
    for (Param* node : fixture::StoredNodes(*p.tree)) {
      if (!node->IsWritableBy(kSessionlessClient)) continue;
      const std::vector<std::string> texts = CaseTexts(*node);
      if (texts.empty()) continue;
      const std::string& text = texts[static_cast<size_t>(round) % texts.size()];
      JsonSet(connection, *p.tree, node->id(), text);
      ++sets;
      // Accepted as sent: the value reads back as the text the client sent.
      auto* q = p.tree->GetParam(node->id());
      std::string expected = text;
      if (auto* f = dynamic_cast<PFloat*>(q)) {
        double sent = 0.0;
        ASSERT_TRUE(ReadWholeDouble(text, sent));
        EXPECT_EQ(f->GetCurrentValue(), static_cast<float>(sent)) << node->id() << " " << text;
        continue;
      }
      if (auto* s = dynamic_cast<PString*>(q); s && s->IsPassword()) continue;
      if (dynamic_cast<PBool*>(q) != nullptr) expected = text == "0" ? "0" : "1";
      EXPECT_EQ(Held(*q), expected) << node->id() << " " << text;
    }
    // What the request worker runs after the requests that set values.
    ASSERT_TRUE(p.tree->RunUpdateWalk());
    p.tree->ApplyToDecoder();
    p.tree->ApplyToParSetForWeb();
    const std::vector<Param*> before = fixture::StoredNodes(*p.tree);
    std::vector<std::string> held;
    for (Param* node : before) held.push_back(Held(*node));
    ASSERT_TRUE(p.tree->SaveSettings(file.c_str()));

    ProgramTree restarted(Program());
    restarted.tree->LoadSettings(file.c_str());
    const std::vector<Param*> after = fixture::StoredNodes(*restarted.tree);
    ASSERT_EQ(before.size(), after.size());
    for (size_t k = 0; k < before.size(); ++k) {
      ASSERT_EQ(before[k]->id(), after[k]->id());
      // A password is saved as its Argon2id hash, which verifies the digest.
      auto* pw = dynamic_cast<PString*>(before[k]);
      if (pw && pw->IsPassword() && held[k] != Held(*after[k])) {
        EXPECT_TRUE(VerifyPassword(Held(*after[k]).c_str(), held[k].c_str())) << pw->id();
        continue;
      }
      EXPECT_EQ(held[k], Held(*after[k])) << before[k]->id();
      ++checked;
    }
  }
  EXPECT_GT(sets, 6 * 200u);
  EXPECT_GT(checked, 6 * 300u);
}

}  // namespace
