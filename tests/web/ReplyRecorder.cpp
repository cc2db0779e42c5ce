// Records update replies of real parameter objects for the newer
// interface's reply decoders, which node tests read back:
//
//     modern_reply_recorder <replies.json>
//
// Each case holds the reply's bytes (little-endian words, as the server
// sends them) and what the parameters were set to, so the decoders are
// checked against the parameters themselves, not against the encoding.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "params/WaveCanvas.h"
#include "tests/web/ParamFixture.h"
#include "web/UpdateRequest.h"

namespace {

struct Recorder {
  webtest::ParamWebModel model;
  WaveCanvas canvas;
  std::string cases;

  // One reply: the records of the given requests (word and numbers each).
  std::vector<uint16_t> Reply(const std::vector<std::vector<int32_t>>& requests, int32_t client = 3) {
    std::vector<uint16_t> out(65536);
    UpdateWords words(out.data(), out.size());
    ClientContext context;
    context.client = client;
    context.canvas = &canvas;
    static uint8_t pending[kParamIdCount] = {};
    for (const auto& numbers : requests) {
      Param* param = model.tree.GetParam(numbers[0] & 0xFFFF);
      if (param == nullptr) continue;
      web::ServeWidgetRequest(*param, context, numbers, words, pending[param->id()]);
    }
    out.resize(words.position());
    return out;
  }

  void Add(const std::string& name, const std::vector<uint16_t>& words, const std::string& expect) {
    std::string bytes;
    for (uint16_t w : words) bytes += (bytes.empty() ? "" : ",") + std::to_string(w & 0xFF) + "," + std::to_string(w >> 8);
    cases += (cases.empty() ? "" : ",\n") + std::string("{\"name\": \"") + name + "\", \"bytes\": [" + bytes +
             "], \"expect\": " + expect + "}";
  }
};

constexpr int32_t kForcedInitial = 0x30000;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <replies.json>\n", argv[0]);
    return 2;
  }
  Recorder r;
  auto& m = r.model;
  using webtest::FixtureId;

  // Settings of each kind, with their captions and fixed attributes.
  m.switchParam->SetValue(true);
  m.name->SetValue("D\xC3\xA9" "codeur \"one\"");
  m.mode->SetValue(2);
  r.Add("settings",
        r.Reply({{webtest::kSwitchId + kForcedInitial}, {webtest::kLevelId + kForcedInitial},
                 {webtest::kModeId + kForcedInitial}, {webtest::kNameId + kForcedInitial},
                 {webtest::kSecretId + kForcedInitial}, {webtest::kResetId + kForcedInitial}}),
        R"({"100": {"label": "Switch", "on": true},
            "101": {"label": "Level", "text": "0.5 dB", "edit": "0.5", "count": 100, "position": 5},
            "104": {"label": "Mode", "value": 2, "options": ["Alpha", "Beta", "Gamma"]},
            "105": {"label": "Name", "text": "D\u00e9codeur \"one\"", "maxLength": 8000},
            "106": {"label": "Password", "password": true, "hashWith": -1},
            "107": {"label": "Reset counters"}})");

  // The message list: two messages, one of them repeated.
  m.errors->AddMessage("Stream lost", 7);
  m.errors->AddMessage("Sound card \xC2\xB5s late", 8);
  m.errors->AddMessage("Stream lost", 7);
  r.Add("errors", r.Reply({{webtest::kErrorsId + 0x10000}}),
        R"({"texts": ["Stream lost", "Sound card \u00b5s late"], "entries": 64})");

  // The receiver display: the newest column holds a reset at 2 units, a
  // direct packet at 1, nothing recovered, 3 recovery packets and silence.
  {
    PacketTimingHistory& h = m.timing;
    const int32_t newest = h.head.load();
    TimingSlot& s = h.slots[newest];
    s.hasReset = true;
    s.minResetMargin = 2 * PTrvxReceiver::kMarginUnit;
    s.hasNormal = true;
    s.minNormalMargin = 1 * PTrvxReceiver::kMarginUnit;
    s.hasRecovery = false;
    s.played = true;
    s.redundancyPackets = 3;
    h.changed = true;
    r.Add("receiver", r.Reply({{webtest::kReceiverId + 0x10000, 16, 40}}),
          R"({"width": 16, "height": 40, "last": [2, 1, null, 3, true]})");
  }

  // A waveform display over a sine of full scale at 1 kHz.
  {
    std::vector<float> block(40000);
    for (size_t i = 0; i < block.size(); ++i)
      block[i] = static_cast<float>(30000.0 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / 192000.0));
    // The first requests size the view and let the history grow.
    std::vector<uint16_t> reply;
    for (int i = 0; i < 4; ++i) {
      m.history->Write(block.data(), static_cast<int32_t>(block.size()));
      reply = r.Reply({{webtest::kWaveId + (i == 0 ? kForcedInitial : 0x10000), 200, 100}});
    }
    r.Add("wave", reply, R"({"width": 200, "height": 100})");
  }

  std::ofstream out(argv[1]);
  out << "[\n" << r.cases << "\n]\n";
  return out.good() ? 0 : 1;
}
