#pragma once
// A coded stream of a stereo tone pair as the encoder sends it over UDP:
// groups of eight data packets (2,040 samples at 192 kHz each) with their
// recovery packets, the pilot phase in every packet and the stream header in
// the first. Used by the tests that play a stream on the built decoder.
#include <cstdint>
#include <vector>

#include "tests/support/StreamTestDoubles.h"

class TravoxInstanceConfig;

namespace testsupport {

struct TonePair {
  double leftHz = 1000.0;
  double rightHz = 1700.0;
  double leftAmplitude = 0.2;
  double rightAmplitude = 0.15;
};

// `groups` groups from the time stamp `first` on, coded with the settings of
// `instance` (a stand-alone one when none is given); compact: the stream
// header in its compact form (the decoder plays it through modulator A).
std::vector<StreamDatagram> ToneStream(uint32_t first, int groups, const TonePair& tones = {},
                                       TravoxInstanceConfig* instance = nullptr, bool compact = false);

// Sends the datagrams to a loopback port group by group at the stream's own
// pace.
void SendInRealTime(const std::vector<StreamDatagram>& datagrams, uint16_t port);

}  // namespace testsupport
