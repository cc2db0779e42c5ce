#pragma once
// The block of current decoder settings between the parameter tree and the
// running decoder. The tree's builders take the decoder parameters' initial
// values from it; the parameter-set copy writes it from the parameters
// (numbers and switches on every pass, texts when their parameter changed);
// the decoder instance compares it with what it last pushed and applies the
// differences to the running objects. No other running part reads it.
//
// Plain numbers, flags and fixed-size NUL-terminated texts, one field per
// decoder setting; each text holds at most its parameter's maximum length
// (one less than its array; the stream key's text more, see there). One block per process, made 64-byte aligned by
// the parameter model (null after a failed allocation, with the allocator's
// message) and never replaced. No lock: its writers and readers are the
// threads that copy parameters and apply settings, one at a time.
#include <cstddef>
#include <cstdint>

#include "dsp/AlignedNew.h"

inline constexpr int kStreamPorts = 8;
inline constexpr int32_t kDefaultStreamPort = 8854;
inline constexpr size_t kStreamKeyTextRoom = 32767;

struct DecoderSettings : AlignedNew<DecoderSettings> {
  // Made on zeroed memory, so that every byte of a block is determined (the
  // padding too) and two blocks compare and copy whole.
  static void* operator new(std::size_t size) noexcept { return AlignedZeroAlloc(size); }

  // Applied last: the controller's requested run state.
  bool inputEnabled = true;
  // Stream inputs the decoder instance looks at (at most kStreamPorts).
  int32_t activePortCount = 1;
  // Decryption is on only while this and streamKeyPresent are.
  bool protectStream = false;
  // Input of "Password to hash", emptied once a key is derived from it.
  char streamPassword[129] = {};
  // Input of "Activate hash", emptied once it is checked and taken.
  char newStreamHash[33] = {};
  // The stream key text in force: 32 hexadecimal digits, or a text read
  // from the settings file that is no key, kept whole (refused, and saved
  // as it was typed), never cut to one: room for the longest value the
  // settings reader takes as one line.
  char streamKey[kStreamKeyTextRoom + 1] = {};
  // Per input: UDP port (applied only below 65536, to an existing input) and
  // priority (0 or 1).
  int32_t ports[kStreamPorts] = {kDefaultStreamPort, kDefaultStreamPort, kDefaultStreamPort, kDefaultStreamPort,
                                 kDefaultStreamPort, kDefaultStreamPort, kDefaultStreamPort, kDefaultStreamPort};
  int32_t portPriority[kStreamPorts] = {};

  // Sound-card index of the composite output; the application writes the
  // default card here before the settings file is loaded.
  int32_t fmDevice = 0;
  // The card's key ("name (host API)"), by which the output finds it in a
  // rebuilt device list; empty: by the index alone.
  char fmDeviceKey[129] = {};
  float fmVolume = 1.0f;         // linear gain
  float streamDelay = 1.0f;      // seconds
  float gpsPreciseDelay = 0.0f;  // seconds
  bool tiltOn = false;
  float tiltRc = 5.0f;
  bool highTiltOn = false;
  float highTiltRc = 0.0f;
  // The backup player runs only while it is on, its time-out is above 0 and
  // a file is named.
  bool backupOn = false;
  char backupFile[261] = {};
  float backupTimeout = 60.0f;  // seconds; applied as whole seconds
  bool backupForced = false;
  bool backupSilenceOn = false;     // also after many short drops
  float backupMeasureTime = 180.0f;  // seconds over which drops count
  float backupOnAbove = 0.25f;       // silent share forcing the backup on
  float backupOffBelow = 0.2f;       // silent share allowing it off again
  float backupAddSeconds = 5.0f;     // each drop counts at least this long
  float backupMinDropouts = 2.5f;
  bool testToneOn = false;
  int32_t testSignal = 0;             // applied only while the tone is on
  float testToneFrequency = 400.0f;   // Hz; applied only while the tone is on
  // Written by the decoder instance at each apply: a stream key is held.
  bool streamKeyPresent = false;

  // Per input: the multicast group to join, the IPv4 address text of the
  // adapter to join it on (derived from the adapter choice; empty: the
  // system's choice) and the adapter choice itself.
  char multicastGroup[kStreamPorts][65] = {};
  char multicastInterface[kStreamPorts][65] = {};
  int32_t multicastNic[kStreamPorts] = {};

  bool demodOn = false;
  int32_t demodDeemphasis = 1;  // 0 none, 1 50 us, 2 75 us
  int32_t demodDevice = 0;
  float demodVolume = 1.0f;
  float backupRewindHours = 0.0f;  // applied as hours x 3600, rounded
  bool notifyNoStream = false;
  bool notifyStreamOk = false;
  bool gpsEnabled = false;
  int32_t nmeaDevice = -1;  // -1 a named device, -2 the system clock, n COMn
  int32_t nmeaBaudRate = 9600;
  char nmeaDeviceName[257] = {};
  bool measureLoopbackDelay = false;
  float systemClockOffset = 0.0f;  // seconds against GPS time
  bool rdsOverrideOn = false;
  int32_t rdsOverrideSource = 0;  // applied as 0 while the override is off
  float rdsVolume = 4.5f;         // percent of the composite
  char description[32] = {};      // the user's own note; unused
};

// The defaults of one input, as a released port-list entry gets them back.
inline void ResetStreamInput(DecoderSettings& s, int input) {
  if (input < 0 || input >= kStreamPorts) return;
  s.ports[input] = kDefaultStreamPort;
  s.portPriority[input] = 0;
  s.multicastGroup[input][0] = '\0';
  s.multicastInterface[input][0] = '\0';
  s.multicastNic[input] = 0;
}
