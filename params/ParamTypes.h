#pragma once
// Shared vocabulary of the parameter classes: client indexes, the widget-type
// numbers the web pages know, the records every parameter is built from, the
// per-client flag arrays and the text area the tree lends to its parameters.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// Up to 30 web clients plus the any-client entry 30.
inline constexpr int32_t kClientCount = 31;
inline constexpr int32_t kAnyClient = 30;
// Client -1 in the marking operations means "every client".
inline constexpr int32_t kAllClients = -1;

// Parameter ids run from 0 to 14648; -1 is a layout element without an id.
inline constexpr int32_t kParamIdCount = 14649;
inline constexpr int32_t kNoParamId = -1;

// The value an enumerated setting holds while no option is chosen.
inline constexpr int32_t kNoOption = -9999;

// Kind codes the classes are built with.
enum ParamKind : int32_t {
  kKindBool = 2,
  kKindFloat = 3,
  kKindFloatDb = 4,
  kKindTilt = 7,
  kKindInt = 8,
  kKindHex = 9,
  kKindDec = 10,
  kKindEnum = 12,
  kKindSubLevel = 15,
  kKindString = 16,
  kKindPeq = 17,
  kKindMeter = 18,
  kKindWave = 21,
  kKindDcWave = 22,
  kKindMpx = 23,
  kKindButton = 30,
  kKindHr = 40,
  kKindBr = 41,
  kKindCopy = 43,
  kKindDisplayText = 46,
  kKindErrorList = 49,
  kKindReceiver = 50,
  kKindListManager = 53,
};

// Widget types, numbered as the page scripts' WIDGETTYPE constant.
enum WidgetType : int32_t {
  kWidgetOmitted = 0,
  kWidgetWave = 1,
  kWidgetMpx = 2,
  kWidgetRf = 3,
  kWidgetPeq = 4,
  kWidgetDisplayOne = 5,
  kWidgetDisplayTwo = 6,
  kWidgetSlider = 7,
  kWidgetBoolCheck = 8,
  kWidgetHex = 9,
  kWidgetDec = 10,
  kWidgetString = 11,
  kWidgetEnum = 12,
  kWidgetBoolSwitch = 13,
  kWidgetEnumAction2 = 14,
  kWidgetMbBands = 15,
  kWidgetButton = 16,
  kWidgetSpectrum = 17,
  kWidgetEnumAction2A = 18,
  kWidgetErrorList = 19,
  kWidgetReceiver = 20,
  kWidgetHeader = 21,
  kWidgetDisplayDbs = 22,
  kWidgetLink = 23,
  kWidgetBoolStatus = 24,
  kWidgetListManager = 25,
  kWidgetDcWave = 26,
};

// Scales of the meter displays, numbered as the page scripts' SCALETYPE
// constant.
enum ScaleType : int32_t {
  kScaleNone = 0,
  kScaleDecibel = 1,
  kScalePercent = 2,
  kScaleHertz = 3,
  kScaleInteger = 4,
};

// The widget type that a kind code selects.
int32_t WidgetTypeOfKind(int32_t kind);

// Up to four labels, each "caption|value format" ("Port|%d"), the fullest
// first. Texts are cut at 100 characters and always end in a NUL.
struct ParamLabels {
  static constexpr int kMaxLabels = 4;
  static constexpr int kTextSize = 101;

  int32_t count = 0;
  char text[kMaxLabels][kTextSize] = {};

  ParamLabels() = default;
  // A record with the given texts; null texts stay empty (see Set).
  explicit ParamLabels(const char* t0, const char* t1 = nullptr, const char* t2 = nullptr,
                       const char* t3 = nullptr) {
    Set(t0, t1, t2, t3);
  }
  // Copies each non-null text; count becomes the position of the last text
  // given plus one (a null text leaves its slot empty and count as it was).
  ParamLabels& Set(const char* t0, const char* t1 = nullptr, const char* t2 = nullptr,
                   const char* t3 = nullptr);
};

// A setting's name and an optional second name the settings reader also tries.
struct ParamNames {
  static constexpr int kTextSize = 101;

  int32_t count = 0;
  char name[2][kTextSize] = {};

  ParamNames() = default;
  explicit ParamNames(const char* first, const char* second = nullptr) { Set(first, second); }
  // Clears the record, then copies the non-null names.
  ParamNames& Set(const char* first, const char* second = nullptr);
};

// The 8-character node key and an optional alternative key.
struct ParamKey {
  char key[9] = {};
  char altKey[9] = {};

  ParamKey() = default;
  explicit ParamKey(const char* k, const char* alt = nullptr) { Set(k, alt); }
  ParamKey& Set(const char* k, const char* alt = nullptr);
};

// One flag per client index 0..30, entry 30 standing for "any client".
// Flags are set by the thread that changes a parameter and read and cleared
// by the thread that serves a client, so every entry is atomic; relaxed order
// is enough because a flag only says "fetch again", the value itself is read
// under the owner's lock.
class ClientFlags {
 public:
  explicit ClientFlags(bool initial = false) {
    for (auto& f : flags_) f.store(initial, std::memory_order_relaxed);
  }
  ClientFlags(const ClientFlags&) = delete;
  ClientFlags& operator=(const ClientFlags&) = delete;

  // The marking rule: clients 0, 1 and 2 together; 3..28 in pairs (3, 4) to
  // (27, 28); 29 with entry 30; 30 alone; -1 every client. The any-client
  // entry 30 is always set. Indexes outside -1..30 mark nothing.
  void Mark(int32_t client) {
    if (MarkClients(client)) Set(kAnyClient);
  }
  // The same rule, but entry 30 keeps its state (except as 29's partner);
  // -1 marks 0..29. Returns false for an index outside -1..30.
  bool MarkClients(int32_t client);

  void SetAll() {
    for (auto& f : flags_) f.store(true, std::memory_order_release);
  }
  void ClearAll() {
    for (auto& f : flags_) f.store(false, std::memory_order_relaxed);
  }
  void Set(int32_t client, bool value = true) {
    if (Valid(client)) flags_[static_cast<size_t>(client)].store(value, std::memory_order_release);
  }
  // Reads and clears one entry; false for an index outside 0..30.
  bool Take(int32_t client) {
    return Valid(client) && flags_[static_cast<size_t>(client)].exchange(false, std::memory_order_acq_rel);
  }
  bool Get(int32_t client) const {
    return Valid(client) && flags_[static_cast<size_t>(client)].load(std::memory_order_acquire);
  }

  static bool Valid(int32_t client) { return client >= 0 && client < kClientCount; }

 private:
  std::array<std::atomic<bool>, kClientCount> flags_;
};

// The tree's per-client text area: 31 slots of 16,386 characters. Labels are
// formatted at the start of a client's slot, value texts in its second half.
// A text handed out for a client stays valid until the next text operation
// for that client.
class ClientTextArea {
 public:
  static constexpr size_t kSlotSize = 16386;
  static constexpr size_t kValueOffset = 8193;
  // Room for a label text (the first half of a slot, NUL included).
  static constexpr size_t kLabelRoom = kValueOffset;
  // Room for a value text (the second half of a slot, NUL included).
  static constexpr size_t kValueRoom = kSlotSize - kValueOffset;

  ClientTextArea() : text_(new char[kSlotSize * kClientCount]()) {}
  ClientTextArea(const ClientTextArea&) = delete;
  ClientTextArea& operator=(const ClientTextArea&) = delete;

  // Start of a client's slot; null for an index outside 0..30.
  char* Slot(int32_t client) {
    return ClientFlags::Valid(client) ? text_.get() + static_cast<size_t>(client) * kSlotSize : nullptr;
  }
  char* ValueSlot(int32_t client) {
    char* slot = Slot(client);
    return slot ? slot + kValueOffset : nullptr;
  }

 private:
  std::unique_ptr<char[]> text_;
};

class Param;

// What a parameter needs of its owning model: whether it runs, the tree's
// page-layout flags, the signal that a client changed a setting and the
// tree's node of an id. The parameter model implements it; tests use a fake.
class ParamOwner {
 public:
  // True once the model runs (after the tree is built).
  virtual bool IsRunning() const = 0;
  // Marks the tree's page-layout flags of a client by the marking rule: the
  // set of parameters listed for that client may have changed.
  virtual void MarkClientLayoutChanged(int32_t client) = 0;
  // A client changed a value: the model's changed and dirty flags are set and
  // its change event is signalled (the parameter set is re-applied after the
  // request, the settings are saved 30 s after the last such signal).
  virtual void NoteClientChange() = 0;
  // The delay in seconds that the waveform and spectrum displays of a client
  // apply (the model keeps one per client and clears it when it prepares the
  // client's redraw).
  virtual float DisplayDelay(int32_t /*client*/) const { return 0.0f; }
  // The tree's parameter with that id; null when the tree holds none (or
  // there is no tree). Ids outside 0..14648 find none.
  virtual Param* FindParam(int32_t /*id*/) const { return nullptr; }

 protected:
  ~ParamOwner() = default;
};

class WaveCanvas;  // the web server's drawing workspace of the display parameters

// The web client a request comes from.
struct ClientContext {
  int32_t client = 0;  // the asking client's own index, without a view offset
  WaveCanvas* canvas = nullptr;
};

// One widget request of a client, built by the web interface per parameter.
struct WidgetRequest {
  int32_t client = 0;        // own index plus view index; 30 when outside 0..30
  bool forced = false;       // send the value whatever changed
  bool fullRefresh = false;  // caption and description go out too, and the value
  int32_t view = 0;          // view offset as the request word gives it
  int32_t width = 0;         // drawing width and height of a display widget
  int32_t height = 0;
  bool fullRedraw = false;

  bool SendAll() const { return forced || fullRefresh; }
};
