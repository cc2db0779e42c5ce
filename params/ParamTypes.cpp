/*
 * Maps kind codes to widget types, fills the fixed-size text records and spreads a change flag
 * over the clients that are marked together. Each Set returns its own record so that calls can be
 * chained.
 */
#include "params/ParamTypes.h"

#include "params/TextFormat.h"

int32_t WidgetTypeOfKind(int32_t kind) {
  switch (kind) {
    case 3: case 4: case 5: case 6: case 7: case 8: return kWidgetSlider;
    case 9: return kWidgetHex;
    case 10: return kWidgetDec;
    case 11: return kWidgetEnumAction2A;
    case 12: case 13: return kWidgetEnum;
    case 15: case 40: return kWidgetHeader;
    case 16: case 34: case 46: return kWidgetString;
    case 17: return kWidgetPeq;
    case 18: return kWidgetDisplayOne;
    case 19: return kWidgetDisplayTwo;
    case 20: return kWidgetDisplayDbs;
    case 21: return kWidgetWave;
    case 22: return kWidgetDcWave;
    case 23: return kWidgetMpx;
    case 26: return kWidgetMbBands;
    case 30: return kWidgetButton;
    case 45: return kWidgetRf;
    case 48: return kWidgetSpectrum;
    case 49: return kWidgetErrorList;
    case 50: return kWidgetReceiver;
    case 52: return kWidgetLink;
    case 53: return kWidgetListManager;
    default: return kWidgetOmitted;
  }
}

ParamLabels& ParamLabels::Set(const char* t0, const char* t1, const char* t2, const char* t3) {
  const char* texts[kMaxLabels] = {t0, t1, t2, t3};
  for (int i = 0; i < kMaxLabels; ++i) {
    // A null text is skipped, not cleared, so a record filled before keeps its old text in that
    // slot. Texts 0 and 2 alone give count 3.
    if (!texts[i]) continue;
    CopyText(text[i], kTextSize, texts[i]);
    count = i + 1;
  }
  return *this;
}

ParamNames& ParamNames::Set(const char* first, const char* second) {
  *this = ParamNames();
  if (first) {
    CopyText(name[0], kTextSize, first);
    count = 1;
  }
  // A second name alone gives count 2 with name[0] empty.
  if (second) {
    CopyText(name[1], kTextSize, second);
    count = 2;
  }
  return *this;
}

ParamKey& ParamKey::Set(const char* k, const char* alt) {
  CopyText(key, sizeof key, k);
  CopyText(altKey, sizeof altKey, alt);
  return *this;
}

bool ClientFlags::MarkClients(int32_t client) {
  if (client == kAllClients) {
    for (int32_t i = 0; i < kAnyClient; ++i) Set(i);
  } else if (client >= 0 && client < 3) {
    Set(0), Set(1), Set(2);
  } else if (client >= 3 && client < kAnyClient) {
    Set(client);
    // Odd indexes pair upward and even ones downward: 5 also marks 6, 6 also marks 5, and 29 also
    // marks entry 30.
    Set(client % 2 ? client + 1 : client - 1);
  } else if (client != kAnyClient) {
    // Client 30 marks nothing here but still returns true, so that Mark goes on to set entry 30.
    return false;
  }
  return true;
}
