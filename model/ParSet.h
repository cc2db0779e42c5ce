#pragma once
// The running parameter set: the RDS settings as the RDS encoder runs with
// them, and the encoder's live state itself (owned).
//
// Every setter stores its value here and hands it on at once to the live
// RDS state through the state's thread-safe setters, so the next group the
// playout thread builds carries it. The copies here are what the tree walks
// compare the parameters with: a setting reaches the encoder only when it
// differs from its copy, so re-applying unchanged settings never restarts a
// text or a TA announcement.
//
// Other networks (EON): items 0..9; an item whose network choice is 0..255
// keeps its data in the encoder's slot of that network (items on the same
// network share it), an item without a choice in its own slot 256 + item.
//
// Threads: the setters run on the thread that runs the walks, one at a
// time (the tree lock); the encoder reads its own atomic fields on the
// playout thread.
#include <cstdint>
#include <memory>

#include "model/FrequencyLists.h"

class RDS;
struct RdsCarrierTables;

inline constexpr int kRdsTextSize = 8192;
inline constexpr int kGroupSequenceSize = 1024;
inline constexpr int kAfMethodAEntries = 25;
inline constexpr int kAfBFlagSets = 21;    // set 0 the grids, set m + 1 multiple list m
inline constexpr int kAfBMultipleLists = 20;
inline constexpr int kAfBFlagCodes = 206;
inline constexpr int kEonItems = 10;
// An other network's name: 8 characters as typed, up to 4 bytes each in
// UTF-8, and the NUL.
inline constexpr int kEonPsSize = 33;

// Group sequences: items of a group type (decimal) and its version letter
// (A/a 0, B/b 1), code = 2 x type + version, separated by spaces, commas or
// colons. Returns the number of codes (at most maxCodes - 1 are taken), or
// -1 when the text is rejected (a bad item, a type above 15, too many).
int32_t ParseGroupSequence(const char* text, int32_t* codes, int32_t maxCodes);
// The extended form also takes "/" as the end of a chain (stored as -1);
// at most 31 entries.
int32_t ParseExtendedGroupSequence(const char* text, int32_t* entries, int32_t maxEntries);

class ParSet {
 public:
  // `rds` may be null: the copies are kept and nothing is sent.
  explicit ParSet(std::unique_ptr<RDS> rds);
  ~ParSet();
  ParSet(const ParSet&) = delete;
  ParSet& operator=(const ParSet&) = delete;

  RDS* rds() const { return rds_.get(); }
  // The carrier tables kept with the RDS state (not owned): the RDS signal
  // generator sets them up for the output rate before its local bits.
  void UseCarrierTables(RdsCarrierTables* tables) { carriers_ = tables; }
  RdsCarrierTables* carrierTables() const { return carriers_; }

  // ---- Readers: copies into buffers of the field's size, always ended ----
  void GetPsText(char (&out)[kRdsTextSize]) const;
  void GetRadioText(char (&out)[kRdsTextSize]) const;
  void GetPtynText(char (&out)[kRdsTextSize]) const;
  void GetGroupSequence(char (&out)[kGroupSequenceSize]) const;
  void GetGroupSequence2(char (&out)[kGroupSequenceSize]) const;
  // Text k (0 main, 1 same programme, 2 regional) of multiple list m; any
  // other list or kind leaves the buffer as it is.
  void GetAfBList(int32_t m, int32_t k, char (&out)[kAfBTextSize]) const;
  // Method-A frequency i (0..24); 0 for any other i.
  int32_t GetAfMethodEntry(int32_t i) const;
  // An item's PS and AF list ("" for an item outside 0..9).
  void GetEonPs(int32_t item, char (&out)[kEonPsSize]) const;
  void GetEonAfList(int32_t item, char (&out)[kEonAfTextSize]) const;

  // ---- Setters: store, then hand on ----
  void SetPi(int32_t pi);
  // PS, RadioText and PTYN templates (cut to 8191 characters); the encoder
  // sends an empty text as a single space.
  void SetPsText(const char* text);
  void SetRadioText(const char* text);
  void SetPtynText(const char* text);
  void SetDecodeLatin(bool on);
  void SetRadioTextOn(bool on);
  void SetClockTimeOn(bool on);
  void SetPtynOn(bool on);
  void SetPty(int32_t pty);
  void SetDynamicPty(bool on);
  void SetTp(bool on);
  // The effective TA (TA and TP): the encoder starts or ends the
  // announcement and its countdown.
  void SetTa(bool on);
  void SetMusic(bool on);
  void SetArtificialHead(bool on);
  void SetCompressed(bool on);
  // The TA time-out in seconds and its switch; with the switch off an
  // announcement runs until TA is switched off.
  void SetTaTimeout(float seconds);
  void SetTaTimeoutOn(bool on);
  // The programme item number word (-1 none).
  void SetPin(int32_t word);
  void SetGroupSequenceOn(bool on);
  // Stored as given; a rejected text leaves the encoder without a sequence
  // (or without chains).
  void SetGroupSequence(const char* text);
  void SetGroupSequence2(const char* text);
  void SetAfMethod(int32_t method);
  void SetAfMethodEntry(int32_t entry, int32_t code);
  void SetAfTuningFrequency(int32_t code);
  // A flag of the two grids (list 0 same programme, 1 regional).
  void SetAfSameFlag(int32_t list, int32_t code, bool on);
  // Text k (0 main, 1 same programme, 2 regional) of multiple list m; the
  // main text gives the list's tuning frequency, the others its flags.
  void SetAfBList(int32_t m, int32_t k, const char* text);
  void SetEonOn(bool on);
  void SetEonFilter(bool on);
  void SetEonEnable(int32_t item, bool on);
  // Moves the item to the slot of its network choice (-1 none) and refills
  // the slot it left from another item on that network, or clears it.
  void SetEonPsn(int32_t item, int32_t choice);
  void SetEonPi(int32_t item, int32_t pi);
  void SetEonPs(int32_t item, const char* text);
  void SetEonPty(int32_t item, int32_t pty);
  void SetEonPinOn(int32_t item, bool on);
  void SetEonPin(int32_t item, int32_t pin);
  void SetEonTp(int32_t item, bool on);
  void SetEonTa(int32_t item, bool on);
  void SetEonLinkageOn(int32_t item, bool on);
  void SetEonLinkage(int32_t item, int32_t linkage);
  // Stored (cut to 3072 characters) and parsed into the slot's AF records.
  void SetEonAfList(int32_t item, const char* text);
  void SetEon14BurstOn(int32_t item, bool on);
  // Re-parses an item's AF list into its slot; the parser's result.
  int ParseEonAfList(int32_t item);

  // ---- Fields (the copies) ----
  int32_t pi = 0xFFFF;
  char psText[kRdsTextSize] = {};
  char radioText[kRdsTextSize] = {};
  char ptynText[kRdsTextSize] = {};
  bool decodeLatin = true;
  bool radioTextOn = true;
  bool clockTimeOn = true;
  bool ptynOn = false;
  int32_t pty = 0;
  bool dynamicPty = false;
  bool tp = false;
  bool ta = false;  // effective: TA and TP
  bool music = true;
  bool artificialHead = false;
  bool compressed = true;
  bool taTimeoutOn = false;
  float taTimeout = 120.0f;
  int32_t pin = -1;
  bool groupSequenceOn = false;
  char groupSequence[kGroupSequenceSize] = {};
  char groupSequence2[kGroupSequenceSize] = {};
  int32_t afMethod = 0;
  int32_t afEntries[kAfMethodAEntries];
  int32_t afTuning[kAfBFlagSets];
  uint8_t afFlags[kAfBFlagSets][2][kAfBFlagCodes] = {};
  char afBLists[kAfBMultipleLists][3][kAfBTextSize] = {};
  bool eonOn = false;
  bool eonFilter = false;
  struct EonItem {
    bool enable = false;
    int32_t psn = -1;
    int32_t pi = 0;
    char ps[kEonPsSize] = {};
    int32_t pty = 0;
    bool pinOn = true;
    int32_t pin = 0;
    bool tp = false;
    bool ta = false;
    bool linkageOn = true;
    int32_t linkage = 0;
    char af[kEonAfTextSize] = {};
    bool burstOn = true;
  } eon[kEonItems];

 private:
  void SendTaTimeout();
  // After an item's network change: the slot it left takes the PS, PI, TP,
  // TA, PTY and PIN of `other` (cleared without one), the item's new slot
  // its own.
  void RefillEonSlots(int32_t left, const EonItem* other, int32_t item);

  std::unique_ptr<RDS> rds_;
  RdsCarrierTables* carriers_ = nullptr;
};
