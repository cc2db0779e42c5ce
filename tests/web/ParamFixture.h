/*
 * Building the model fills a registry with real parameter objects, so the web code under test runs
 * against them and not against stubs. The constructor adds the nodes in a fixed order and keeps
 * typed pointers to most of them, through which a test sets values or reads results directly. The
 * WebModel overrides hand that registry to the server and note their calls in atomics or under a
 * mutex, so a test can read them while requests are being served. The members without such
 * protection, `whiteList` and `onWait`, must be set before the server starts.
 */
#pragma once
// A model of real parameter objects for the client requests: one parameter
// of each kind the update and JSON requests serve, and hooks that record
// what the requests ask of the model.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "params/LayoutParams.h"
#include "params/PBool.h"
#include "params/PEnum.h"
#include "params/PFloat.h"
#include "params/PInt.h"
#include "params/PLevelMeter.h"
#include "params/PString.h"
#include "params/PTrvxReceiver.h"
#include "params/PVarkelKoekError.h"
#include "params/PWave.h"
#include "core/PacketTimingHistory.h"
#include "dsp/OldSamples.h"
#include "params/ParamRegistry.h"
#include "tests/params/ParamTestSupport.h"
#include "web/WebModel.h"

namespace webtest {

// Ids of the fixture's parameters.
enum FixtureId : int32_t {
  kSwitchId = 100,   // PBool, a switch, off
  kLevelId = 101,    // PFloat 0..10, 0.5
  kDelayId = 102,    // PInt 0..100000, 5
  kCodeId = 103,     // PHex of 4 digits, 0x1234
  kModeId = 104,     // PEnum A/B/C, A
  kNameId = 105,     // PString of up to 8000 characters
  kSecretId = 106,   // PString password field
  kResetId = 107,    // PButton
  kNoteId = 108,     // PDisplayText (no JSON member form)
  kMeterId = 109,    // PLevelMeter
  kHiddenId = 110,   // PBool hidden at its default
  kPageId = 111,     // PSubLevel
  kWaveId = 112,     // PWave over `history`
  kErrorsId = PVarkelKoekError::kId,
  kReceiverId = PTrvxReceiver::kId,
};

// The vector is a function-local static, so the `data()` pointer given to PEnum below stays valid
// after the constructor returns.
inline const std::vector<EnumOption>& FixtureOptions() {
  static const std::vector<EnumOption> options = {{0, "A", "Alpha"}, {1, "B", "Beta"}, {2, "C", "Gamma"}};
  return options;
}

// A digest as the browser sends a password.
inline constexpr char kSecretDigest[] = "5e8d4429dcf0d91fefd5339ec971b1781d339b12122d5eebe1fdfa6b2e1a61e7";

class ParamWebModel final : public web::WebModel {
 public:
  ParamWebModel() {
    ClientTextArea& text = tree.clientText();
    int position = 0;
    // Each node is initialised before the tree takes ownership. The reference that comes back
    // keeps the concrete type, which lets `&add(...)` fill a typed pointer. Positions run from 0
    // to 14 in the order of the calls below, so moving a call changes the build order.
    auto add = [&](auto node) -> auto& {
      node->Initialise();
      return tree.AddParam(std::move(node), position++);
    };
    // The page comes first although its id is 111, so build order and id order differ.
    // ObjectsScriptTest relies on this: it expects the entry for 111 ahead of the one for 100.
    add(std::make_unique<PSubLevel>(&owner, text, kPageId, 1, nullptr, ParamNames("Page"), ParamLabels("Page|")));
    switchParam = &add(std::make_unique<PBool>(&owner, text, kSwitchId, false, PBool::kSwitch, ParamKey("Sw"),
                                               ParamNames("S"), ParamNames("Switch"), ParamLabels("Switch|%s")));
    // The reply recorder expects 100 steps and position 5 for this value: 0.5 / 10 * 100 = 5.
    level = &add(std::make_unique<PFloat>(&owner, text, kLevelId, kKindFloat, 0.0f, 10.0f, 100.0f, 0.5f, 1, 1.0f,
                                          ParamKey("Lv"), ParamNames("S"), ParamNames("Level"),
                                          ParamLabels("Level|%.1f dB")));
    delay = &add(std::make_unique<PInt>(&owner, text, kDelayId, kKindInt, 0, 100000, 100000, 5, ParamKey("De"),
                                        ParamNames("S"), ParamNames("Delay"), ParamLabels("Delay|%d ms")));
    code = &add(std::make_unique<PHex>(&owner, text, kCodeId, 4, 0x1234, ParamKey("Co"), ParamNames("S"),
                                       ParamNames("Code"), ParamLabels("Code|%s")));
    mode = &add(std::make_unique<PEnum>(&owner, text, kModeId, FixtureOptions().data(), false,
                                        static_cast<int32_t>(FixtureOptions().size()), 1, 0, ParamKey("Mo"),
                                        ParamNames("S"), ParamNames("Mode"), ParamLabels("Mode|%s")));
    // The quotes, the backslash and the single byte B5, which is not valid UTF-8 by itself, make
    // the default text exercise escaping and character conversion.
    name = &add(std::make_unique<PString>(&owner, text, kNameId, 8000, "Decoder \"one\" \\ \xB5s", ParamKey("Na"),
                                          ParamNames("S"), ParamNames("Name"), ParamLabels("Name|%s")));
    // The limit of 64 characters is exactly the length of the digest set below.
    secret = &add(std::make_unique<PString>(&owner, text, kSecretId, 64, "", ParamKey("Pw"), ParamNames("S"),
                                            ParamNames("Password"), ParamLabels("Password|%s")));
    secret->SetPassword(true);
    secret->SetValue(kSecretDigest);
    // The callback captures `this`, so the model has to stay at one address while the button
    // exists.
    reset = &add(std::make_unique<PButton>(&owner, text, kResetId, [this](int32_t client) {
      presses.fetch_add(1);
      lastPressClient.store(client);
      return 0;
    }, ParamLabels("Reset counters|")));
    add(std::make_unique<PDisplayText>(&owner, text, kNoteId, 40, "All is well", ParamLabels("Note|%s")));
    meter = &add(std::make_unique<PLevelMeter>(&owner, text, kMeterId, ParamLabels("Metering")));
    hidden = &add(std::make_unique<PBool>(&owner, text, kHiddenId, false, PBool::kCheckBox, ParamKey("Hi"),
                                          ParamNames("S"), ParamNames("Hidden"), ParamLabels("Hidden|%s")));
    hidden->SetHideWhenDefault(true);
    // The wave shares `history` with the model, so samples a test writes there are what the
    // display draws.
    wave = &add(std::make_unique<PWave>(&owner, text, kWaveId, kKindWave, history, nullptr, 0.025f, true,
                                        ParamKey("Wv"), ParamNames("S"), ParamNames("Wave"), ParamLabels("Output|")));
    errors = &add(std::make_unique<PVarkelKoekError>(&owner, text));
    receiver = &add(std::make_unique<PTrvxReceiver>(&owner, text, &timing));
  }

  // ---- WebModel ----
  bool IsReady() override { return ready.load(); }
  std::string WhiteListText() override { return whiteList; }
  std::string LogFolder() override { return ""; }
  ParamRegistry* Params() override { return &tree; }
  // Nothing sleeps here: the timeout is only recorded. A test can use `onWait` to act at the
  // moment a request would wait; the check is needed because calling an empty std::function
  // throws.
  void WaitForDisplay(int32_t client, int timeoutMs) override {
    waits.fetch_add(1);
    lastWaitMs.store(timeoutMs);
    lastWaitClient.store(client);
    if (onWait) onWait(client);
  }
  void PrepareClient(int32_t client) override {
    prepared.fetch_add(1);
    lastPrepared.store(client);
  }
  void FinishClientRequest() override { finished.fetch_add(1); }
  bool StartSessionClient(int32_t client) override {
    std::lock_guard lock(mutex);
    startedClients.push_back(client);
    return true;
  }

  paramtest::FakeOwner owner;
  std::shared_ptr<OldSamples> history = OldSamples::Create(192000, true);
  PacketTimingHistory timing{192000, 2040};
  // Declared after `owner`, `history` and `timing`, so it is destroyed before them and its nodes
  // never outlive what they point to.
  ParamRegistry tree;
  // These pointers do not own anything; the nodes belong to `tree`.
  PBool* switchParam = nullptr;
  PFloat* level = nullptr;
  PInt* delay = nullptr;
  PHex* code = nullptr;
  PEnum* mode = nullptr;
  PString* name = nullptr;
  PString* secret = nullptr;
  PButton* reset = nullptr;
  PLevelMeter* meter = nullptr;
  PBool* hidden = nullptr;
  PWave* wave = nullptr;
  PVarkelKoekError* errors = nullptr;
  PTrvxReceiver* receiver = nullptr;

  std::atomic<bool> ready{true};
  std::string whiteList;  // set before the server starts
  std::atomic<int> waits{0};
  std::atomic<int> lastWaitMs{0};
  // -1 means that no call has been recorded yet.
  std::atomic<int> lastWaitClient{-1};
  std::atomic<int> prepared{0};
  std::atomic<int> lastPrepared{-1};
  std::atomic<int> finished{0};
  std::atomic<int> presses{0};
  std::atomic<int> lastPressClient{-1};
  // Set before the server starts.
  std::function<void(int32_t)> onWait;
  // Guards `startedClients`; a test should hold it too when reading the list while the server
  // runs.
  std::mutex mutex;
  std::vector<int32_t> startedClients;
};

}  // namespace webtest
