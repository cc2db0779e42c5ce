#pragma once
// The block of current decoder settings between the parameter tree and the
// running decoder: the parameter-set copy writes it, the decoder instance
// compares it with what it last pushed and applies the differences. Plain
// numbers, flags and fixed-size NUL-terminated texts; one block per process,
// owned by the parameter model.
#include <cstdint>

#include "dsp/AlignedNew.h"

inline constexpr int kStreamPorts = 8;

struct DecoderSettings : AlignedNew<DecoderSettings> {
  bool inputEnabled = true;
  int32_t activePortCount = 1;
  bool protectStream = false;
  char streamPassword[129] = {};
  char newStreamHash[33] = {};
  char streamKey[33] = {};
  int32_t ports[kStreamPorts] = {8854, 8854, 8854, 8854, 8854, 8854, 8854, 8854};
  int32_t portPriority[kStreamPorts] = {};

  int32_t fmDevice = 0;
  float fmVolume = 1.0f;
  float streamDelay = 1.0f;
  float gpsPreciseDelay = 0.0f;
  bool tiltOn = false;
  float tiltRc = 5.0f;
  bool highTiltOn = false;
  float highTiltRc = 0.0f;
  bool backupOn = false;
  char backupFile[263] = {};
  float backupTimeout = 60.0f;
  bool backupForced = false;
  bool backupSilenceOn = false;
  float backupMeasureTime = 180.0f;
  float backupOnAbove = 0.25f;
  float backupOffBelow = 0.2f;
  float backupAddSeconds = 5.0f;
  float backupMinDropouts = 2.5f;
  bool testToneOn = false;
  int32_t testSignal = 0;
  float testToneFrequency = 400.0f;

  char multicastGroup[kStreamPorts][65] = {};
  // IPv4 address text of the adapter chosen for the port's multicast
  // membership; empty: the system's choice.
  char multicastInterface[kStreamPorts][65] = {};
  int32_t multicastNic[kStreamPorts] = {};
  // The two further per-port values the port clear resets (their meaning
  // lies with the decoder instance).
  int32_t portExtraA[kStreamPorts] = {};
  int32_t portExtraB[kStreamPorts] = {};

  bool demodOn = false;
  int32_t demodDeemphasis = 1;
  int32_t demodDevice = 0;
  float demodVolume = 1.0f;
  float backupRewindHours = 0.0f;
  bool notifyNoStream = false;
  bool notifyStreamOk = false;
  bool gpsEnabled = false;
  int32_t nmeaDevice = -1;
  int32_t nmeaBaudRate = 9600;
  char nmeaDeviceName[257] = {};
  bool measureLoopbackDelay = false;
  float systemClockOffset = 0.0f;
  bool rdsOverrideOn = false;
  int32_t rdsOverrideSource = 0;
  float rdsVolume = 4.5f;
  char description[32] = {};
};
