#include "web/JsonRequest.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "params/PBool.h"
#include "params/FloatText.h"
#include "params/PEnum.h"
#include "params/PFloat.h"
#include "params/PInt.h"
#include "params/PLevelMeter.h"
#include "params/PString.h"
#include "params/PTrvxReceiver.h"
#include "params/PVarkelKoekError.h"
#include "params/PWave.h"
#include "params/TextFormat.h"
#include "core/PacketTimingHistory.h"
#include "dsp/OldSamples.h"
#include "platform/System.h"
#include "web/WebModel.h"
#include "web/RequestHead.h"
#include "web/Utf8.h"

namespace web {

namespace {

// A number formatted with fmt into a small buffer, as a string_view.
template <typename... Args>
std::string_view Format(char (&buffer)[256], fmt::format_string<Args...> format, Args&&... args) {
  const auto r = fmt::format_to_n(buffer, sizeof buffer, format, std::forward<Args>(args)...);
  return std::string_view(buffer, std::min(r.size, sizeof buffer));
}

// The option value of the enumeration whose key is the text (trailing blanks
// ignored; the last such option); false when no option has it.
bool FindOption(const PEnum& e, const char* text, int32_t& value) {
  std::string_view key(text);
  while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
  bool found = false;
  for (int32_t i = 0; e.options() != nullptr && i < e.optionCount(); ++i) {
    if (e.options()[i].key == key) {
      value = e.options()[i].value;
      found = true;
    }
  }
  return found;
}

// A quoted number formatted at the start of `buffer` that reads as zero
// without its sign ("-0.000000", a value just below 0) loses the sign: no
// value reads back as minus zero.
std::string_view UnsignedZero(char (&buffer)[256], std::string_view quoted) {
  if (quoted.size() < 3 || quoted.data() != buffer || quoted[1] != '-') return quoted;
  if (quoted.substr(2, quoted.size() - 3).find_first_not_of("0.") != std::string_view::npos) return quoted;
  buffer[1] = '"';
  return quoted.substr(1);
}

// Four hexadecimal digits (either case) as a number; false when one of
// them is no digit.
bool FourHexDigits(const char* text, uint32_t& value) {
  value = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = text[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return false;
    }
    value = value << 4 | digit;
  }
  return true;
}

// The character a "\u" escape at `text` names, a surrogate pair taken
// whole; the number of bytes the escape takes, 0 when it names no character
// that a text can hold (NUL, digits missing). Half a surrogate pair without
// the other half (as a browser writes a string cut inside an emoji) names
// the replacement character: the escape's letters are no text anyone typed.
size_t UnicodeEscape(const char* text, uint32_t& codePoint) {
  if (!FourHexDigits(text + 2, codePoint) || codePoint == 0) return 0;
  if (codePoint < 0xD800 || codePoint > 0xDFFF) return 6;
  uint32_t low;
  if (codePoint > 0xDBFF || text[6] != '\\' || text[7] != 'u' || !FourHexDigits(text + 8, low) || low < 0xDC00 ||
      low > 0xDFFF) {
    codePoint = Penwick::kReplacementCharacter;
    return 6;
  }
  codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
  return 12;
}

}  // namespace

char* TakeQuotedText(char* start, bool* namesNul) {
  char* out = start;
  for (char* p = start; *p != '\0';) {
    if (*p == '"') {
      *out = '\0';
      return p;
    }
    if (*p != '\\') {
      *out++ = *p++;
      continue;
    }
    char stands = '\0';
    switch (p[1]) {
      case '"': stands = '"'; break;
      case '\\': stands = '\\'; break;
      case '/': stands = '/'; break;
      case 'b': stands = '\b'; break;
      case 'f': stands = '\f'; break;
      case 'n': stands = '\n'; break;
      case 'r': stands = '\r'; break;
      case 't': stands = '\t'; break;
      default: break;
    }
    if (stands != '\0') {
      *out++ = stands;
      p += 2;
      continue;
    }
    uint32_t codePoint = 0;
    if (p[1] == 'u') {
      if (const size_t used = UnicodeEscape(p, codePoint)) {
        out += EncodeUtf8(codePoint, out);
        p += used;
        continue;
      }
      if (namesNul != nullptr && FourHexDigits(p + 2, codePoint) && codePoint == 0) *namesNul = true;
    }
    // An escape JSON does not know: the backslash stays a character.
    *out++ = *p++;
  }
  return nullptr;
}

void JsonSetRequest::Run(char* text) {
  int depth = 0;
  bool colon[kDepthLimit] = {};
  int counter[kDepthLimit] = {};
  Pair pairs[kPairs] = {};
  const char* id = nullptr;
  bool stop = false;
  bool ended = false;
  for (char* p = text; *p != '\0' && !ended; ++p) {
    switch (*p) {
      case '{':
        if (++depth == kDepthLimit) {
          reply_.ErrorMember("ERROR_TOO_MANY_OPENING_BRACKETS");
          depth = kDepthLimit - 1;
          stop = true;
        } else if (depth == 2) {
          for (Pair& pair : pairs) pair = {};
        }
        colon[depth] = false;
        counter[depth] = 0;
        break;
      case '}':
        if (--depth < 0) {
          reply_.ErrorMember("ERROR_TOO_MANY_CLOSING_BRACKETS");
          depth = 0;
          ended = true;
        } else if (depth == 1) {
          if (!AnswerMember(id, pairs, stop)) ended = true;
          id = nullptr;
        }
        break;
      case ',':
        if (!colon[depth]) {
          reply_.ErrorMember("ERROR_COMMA_FOUND_BEFORE_VALUE_FOR_KEY");
          stop = true;
        }
        if (counter[depth] < kPairs - 1) ++counter[depth];
        colon[depth] = false;
        break;
      case ':':
        if (colon[depth]) {
          reply_.ErrorMember("ERROR_SEMICOLON_FOUND_WITHOUT_KEY");
          stop = true;
        }
        colon[depth] = true;
        break;
      case '"': {
        char* start = p + 1;
        bool namesNul = false;
        char* close = TakeQuotedText(start, &namesNul);
        if (close == nullptr) {
          reply_.ErrorMember("ERROR_REACHED_END_WITHOUT_CLOSING_QUITE");
          ended = true;
          break;
        }
        if (depth == 1) {
          id = start;
        } else if (depth == 2) {
          Pair& pair = pairs[counter[2]];
          (colon[2] ? pair.value : pair.key) = start;
          if (colon[2]) pair.valueNamesNul = namesNul;
        }
        p = close;
        break;
      }
      default: break;
    }
    if (stop) break;
  }
  if (depth != 0) reply_.ErrorMember("ERROR_NOT_ALL_BRACKETS_MATCHED");
  reply_.Raw(" }\n");
}

bool JsonSetRequest::AnswerMember(const char* id, const Pair (&pairs)[kPairs], bool& stop) {
  if (id == nullptr) {
    reply_.ErrorMember("ERROR_NO_ID_SENT");
    return false;
  }
  const char* newValue = nullptr;
  for (const Pair& pair : pairs) {
    if (pair.key == nullptr) break;
    if (std::strcmp(pair.key, "forced") == 0) continue;
    if (std::strcmp(pair.key, "new_value") == 0) {
      // A text with a NUL in it is refused like any value out of range.
      newValue = pair.valueNamesNul ? nullptr : pair.value;
      continue;
    }
    reply_.Separator();
    reply_.String("UNKNOWN_KEY_RECEIVED");
    reply_.Raw(": ");
    reply_.String(pair.key);
    stop = true;
  }
  Param* param = FindParam(PathNumber(id));
  if (param == nullptr) return true;
  if (newValue != nullptr) ApplyNewValue(*param, newValue);
  WriteStatusMember(*param);
  return true;
}

Param* JsonSetRequest::FindParam(int32_t id) {
  Param* param = id >= 0 && id < kParamIdCount ? params_.GetParam(id) : nullptr;
  if (param == nullptr) {
    char b[256];
    reply_.Separator();
    reply_.Raw(Format(b, "\"{}\": \"ERROR_UNKNOWN_ID\"", id));
    return nullptr;
  }
  if (param->IsGraph()) param->GetGraphPoint(client_, 0);
  return param;
}

void JsonSetRequest::ApplyNewValue(Param& param, const char* text) {
  // Every kind, the error list included, needs the client's write right.
  if (!param.IsWritableBy(client_)) return;
  const int32_t kind = param.kind();
  if (kind == kKindErrorList) {
    // An entry (0..63), or -1 for all.
    if (auto* p = dynamic_cast<PVarkelKoekError*>(&param)) p->ClearMessage(PathNumber(text));
  } else if (kind == kKindBool) {
    // A switch is set only from 1, 0, true or false:
    // anything else is refused like a value out of range, never read as 0.
    bool on;
    auto* p = dynamic_cast<PBool*>(&param);
    if (p != nullptr && ReadWholeBool(text, on)) p->SetAndNotify(on);
  } else if (kind >= 3 && kind <= 7) {
    double v;
    auto* p = dynamic_cast<PFloat*>(&param);
    if (p != nullptr && ReadWholeDouble(text, v)) p->SetAndNotify(NarrowToFloat(v));
  } else if ((kind >= 8 && kind <= 11) || kind == kKindListManager) {
    // A hexadecimal code as the interface shows it, or as "value" gives it.
    auto* p = dynamic_cast<PInt*>(&param);
    uint64_t code;
    int64_t v;
    if (p != nullptr && kind == kKindHex && ReadWholeCode(text, code)) p->SetAndNotify(static_cast<int64_t>(code));
    if (p != nullptr && kind != kKindHex && ReadWholeInteger(text, v)) p->SetAndNotify(v);
  } else if (kind >= 12 && kind <= 14) {
    int32_t value = 0;
    auto* p = dynamic_cast<PEnum*>(&param);
    if (p != nullptr && FindOption(*p, text, value)) p->SetAndNotify(value);
  } else if (kind == kKindString) {
    if (auto* p = dynamic_cast<PString*>(&param)) p->ApplyClientText(client_, text);
  }
}

void JsonSetRequest::MemberHead(int32_t id, bool enabled, bool active) {
  char b[256];
  reply_.Separator();
  reply_.Raw(Format(b, "\"{}\": {{ \"enabled\": \"{}\", \"active\": \"{}\"", id, enabled ? 1 : 0, active ? 1 : 0));
}

void JsonSetRequest::WriteStatusMember(Param& param) {
  const int32_t kind = param.kind();
  const int32_t id = param.id();
  const bool enabled = param.active();
  const bool active = param.IsShownTo(client_);
  if (!param.IsVisibleTo(client_)) {
    // What the client may not see it does not read, nor press: with
    // protection on, a client that has not logged in learns neither the white
    // list, nor the accounts, nor who is logged in where; and no client reads
    // another's log-in fields.
    MemberHead(id, enabled, false);
    reply_.Raw(" }");
    return;
  }
  char b[256];
  auto text = [&] {
    const char* label = param.GetLabelText(client_, 0);
    reply_.Raw(", \"text\": ");
    reply_.String(label != nullptr ? label : "");
  };
  auto value = [&](std::string_view v, bool quoted) {
    reply_.Raw(", \"value\": ");
    if (quoted) {
      reply_.String(v);
    } else {
      reply_.Raw(v);
    }
  };

  if (kind == kKindBool && dynamic_cast<PBool*>(&param)) {
    MemberHead(id, enabled, active);
    value(Format(b, "\"{}\"", static_cast<PBool&>(param).IsOn() ? 1 : 0), false);
    text();
  } else if (kind >= 3 && kind <= 7 && dynamic_cast<PFloat*>(&param)) {
    MemberHead(id, enabled, active);
    value(UnsignedZero(b, Format(b, "\"{:f}\"", static_cast<double>(static_cast<PFloat&>(param).GetCurrentValue()))),
          false);
    text();
  } else if (((kind >= 8 && kind <= 11) || kind == kKindListManager) && dynamic_cast<PInt*>(&param)) {
    MemberHead(id, enabled, active);
    value(Format(b, "\"{}\"", static_cast<PInt&>(param).GetCurrentValue()), false);
    text();
  } else if (kind >= 12 && kind <= 14 && dynamic_cast<PEnum*>(&param)) {
    MemberHead(id, enabled, active);
    const char* v = param.GetValueText(0);
    value(v != nullptr ? v : "", true);
    text();
  } else if (kind == kKindString && dynamic_cast<PString*>(&param)) {
    auto& s = static_cast<PString&>(param);
    MemberHead(id, enabled, active);
    // A password never leaves the server.
    value(s.IsPassword() ? "" : s.GetText(client_), true);
    text();
  } else if (kind == kKindMeter && dynamic_cast<PLevelMeter*>(&param)) {
    auto& meter = static_cast<PLevelMeter&>(param);
    const auto band = meter.ReadBand(client_);
    char diagnostic[PLevelMeter::kDiagnosticSize + 1];
    if (meter.TakeDiagnostic(diagnostic)) platform::SetUserMessage(diagnostic, platform::kUserMessageNanWarning);
    MemberHead(id, enabled, active);
    char m[512];
    const auto r = fmt::format_to_n(
        m, sizeof m,
        ", \"main\": \"{:f}\", \"2nd\": \"{:f}\", \"limit\": \"{:f}\", \"gate\": \"{:f}\", \"median\": \"{:f}\", "
        "\"release_hold\": \"{:f}\", \"color\": \"{}\", \"db_range\": \"{:f}\", \"error\": \"\"",
        double{band[PLevelMeter::kMain]}, double{band[PLevelMeter::kSecond]}, double{band[PLevelMeter::kLimit]},
        double{band[PLevelMeter::kGate]}, double{band[PLevelMeter::kMedian]},
        double{band[PLevelMeter::kReleaseHold]}, meter.colour(), 0.0);
    reply_.Raw(std::string_view(m, std::min(r.size, sizeof m)));
    text();
  } else if (kind == kKindWave && dynamic_cast<PWave*>(&param)) {
    const auto& history = static_cast<PWave&>(param).source();
    const float level = history ? history->PeakLevel() * (1.0f / 32768.0f) : 0.0f;
    const float db = std::log(std::max(level, 0.000001f)) * 20.0f / 2.3025851f;
    MemberHead(id, enabled, active);
    reply_.Raw(Format(b, ", \"value\": \"{:f}\", \"value_db\": \"{:f}\"", double{level}, double{db}));
  } else if (kind == kKindErrorList && dynamic_cast<PVarkelKoekError*>(&param)) {
    // One object per entry in use, keyed by the entry's index.
    auto& list = static_cast<PVarkelKoekError&>(param);
    reply_.Separator();
    reply_.Raw(Format(b, "\"{}\": {{ ", id));
    bool firstEntry = true;
    for (int32_t i = 0; i < PVarkelKoekError::kEntries; ++i) {
      const ErrorEntry entry = list.Entry(i);
      if (entry.count == 0) continue;
      reply_.Raw(Format(b, "{}\"{}\": {{ \"count\": {}, \"text\": ", firstEntry ? "" : ", ", i, entry.count));
      reply_.String(std::string_view(entry.text, strnlen(entry.text, sizeof entry.text)));
      reply_.Raw(" }");
      firstEntry = false;
    }
  } else if (kind == kKindReceiver && dynamic_cast<PTrvxReceiver*>(&param)) {
    int32_t counts[4] = {};
    if (PacketTimingHistory* history = static_cast<PTrvxReceiver&>(param).history()) {
      // New data since the last look: every client fetches the display again.
      if (history->changed.exchange(false)) param.MarkAllValueChanged();
      for (const TimingSlot& slot : history->slots) {
        counts[0] += slot.hasReset.load(std::memory_order_relaxed) ? 1 : 0;
        counts[1] += slot.hasNormal.load(std::memory_order_relaxed) ? 1 : 0;
        counts[2] += slot.hasRecovery.load(std::memory_order_relaxed) ? 1 : 0;
        counts[3] += slot.played.load(std::memory_order_relaxed) ? 1 : 0;
      }
    }
    MemberHead(id, enabled, active);
    reply_.Raw(Format(b,
                      ", \"total_count\": \"{}\", \"keyframes_received\": \"{}\", \"packets_received\": \"{}\", "
                      "\"packets_recovered\": \"{}\", \"played_silence\": \"{}\"",
                      PacketTimingHistory::kSlots, counts[0], counts[1], counts[2], counts[3]));
  } else if (kind == kKindButton && dynamic_cast<PButton*>(&param)) {
    auto& button = static_cast<PButton&>(param);
    const bool writable = button.IsWritableBy(client_);
    if (writable) PressButton(model_, client_, button);
    MemberHead(id, enabled && writable, active);
    text();
  } else {
    reply_.Separator();
    reply_.Raw(Format(b, "\"{}\": \"ERROR_UNSUPPORTED_PARAMETER_TYPE\"", id));
    return;
  }
  reply_.Raw(" }");
}

}  // namespace web
