#pragma once
// A port number setting (the web server's TCP port, the UDP ports of the
// stream inputs): a five-digit decimal field that takes only 1..65535, from
// a client, a slider or the settings file alike. A number a client types
// outside that range is refused and marks the field as wrong until a valid
// one arrives; a settings text outside it gives the default, with a log line.
#include <cstdint>

#include "params/PInt.h"

class PPort final : public PDec {
 public:
  static constexpr int64_t kFirstPort = 1;
  static constexpr int64_t kLastPort = 65535;

  using PDec::PDec;

  bool ApplyTextInput(const char* text, bool alreadyHashed) override {
    int64_t v = 0;
    const bool number = text != nullptr && *text != '\0' && ReadTyped(text, v);
    ShowWrong(!number || !InRange(v));
    return PDec::ApplyTextInput(text, alreadyHashed);
  }

 protected:
  bool InRange(int64_t v) const override { return v >= kFirstPort && v <= kLastPort; }

 private:
  // A changed mark goes out to every client with the value.
  void ShowWrong(bool wrong) {
    if (wrong == errorMark()) return;
    SetErrorMark(wrong);
    valueChanged.MarkClients(kAllClients);
    QueueChange();
  }
};
