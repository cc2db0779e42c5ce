#pragma once
// A coded stream as the encoder sends it over UDP: groups of eight data
// packets (2,040 samples at 192 kHz each) with their recovery packets, the
// pilot phase in every packet and the stream header in the first and again
// every second or so (so that a receiver can join the running stream). The
// programme is a stereo tone pair or any function of stream time. Used by the
// tests that play a stream on the built decoder.
//
//     testsupport::TestStream s;
//     s.first = 100000;
//     s.groups = 12;
//     s.programme = [](double t, float* left, float* right) { ... };
//     auto datagrams = testsupport::EncodeStream(s);
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "tests/support/ClosedLoopEncoder.h"
#include "tests/support/StreamTestDoubles.h"

class TravoxInstanceConfig;

namespace testsupport {

struct TonePair {
  double leftHz = 1000.0;
  double rightHz = 1700.0;
  double leftAmplitude = 0.2;
  double rightAmplitude = 0.15;
};

// The two channels at a stream time (time stamp / 192,000, in seconds).
using Programme = std::function<void(double seconds, float* left, float* right)>;

struct TestStream {
  uint32_t first = 0;  // time stamp of the first packet
  int groups = 0;      // groups of eight data packets
  TonePair tones;      // the programme, unless `programme` is set
  Programme programme;
  bool compact = false;  // the stream header in its compact form (modulator A)
  bool singleChannel = false;  // the header's low-band flag
  bool streamFlag = false;     // the header's top flag bit (RDS on the quadrature carrier)
  // A stream header every this many packets from the first (0: in the first
  // packet only).
  int32_t headerEvery = StreamSettings::kDefaultHeaderEvery;
  // When set, receives what the encoder's closed loop rebuilt of the left and
  // the right channel, at the codec rate (every fifth sample at 192 kHz) and
  // through the post-filter the decoder passes them through: what a decoder
  // of the stream must play, to the bit.
  std::array<std::vector<float>, 2>* rebuilt = nullptr;
  // The encoder's pilot phase at time stamp 0, in cycles: its pilot runs on
  // its own time stamps from there (an encoder restarted, or another one,
  // has a pilot of its own phase).
  double pilotPhase = 0.3;
};

// The stream coded with the settings of `instance` (a stand-alone one when
// none is given).
std::vector<StreamDatagram> EncodeStream(const TestStream& stream, TravoxInstanceConfig* instance = nullptr);

// The tone pair from the time stamp `first` on, `groups` groups.
std::vector<StreamDatagram> ToneStream(uint32_t first, int groups, const TonePair& tones = {},
                                       TravoxInstanceConfig* instance = nullptr, bool compact = false);

// Sends the datagrams to a loopback port group by group at the stream's own
// pace.
void SendInRealTime(const std::vector<StreamDatagram>& datagrams, uint16_t port);

}  // namespace testsupport
