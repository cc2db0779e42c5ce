/*
 * Produces coded packets for tests by running the decoder's own prediction, quantizer and
 * rate-control code on a mirror of its state, context_, and picking for each sample the code that
 * lands nearest the target. Reset stores the settings and makes the next Encode write a stream
 * header, which also creates and resets the decoder for that version. Encode then codes the block,
 * writes the segments and updates the mirror's rate control. Since context_ carries over from
 * packet to packet, packets must be decoded in the order they were encoded. FrameEncodedPacket
 * turns a result into a datagram.
 */
#include "tests/support/ClosedLoopEncoder.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "decoder/TravoxBlockDecoder.h"
#include "decoder/codec/Decoder.h"
#include "decoder/entropy/LegacyEntropyDecoder.h"
#include "decoder/synthesis/ChannelSynthesis.h"
#include "decoder/synthesis/LegacyDecoder.h"
#include "tests/support/HuffmanTestEncoder.h"
#include "tests/support/TrpTestEncoder.h"

namespace testsupport {

// The view borrows the packet's payload and stream header, so the packet must outlive it and stay
// unchanged meanwhile. A packet without a reset has a null streamHeader.
CodedPacket EncodedPacket::View() const {
  CodedPacket view;
  view.payload = payload.data();
  view.size = static_cast<int32_t>(payload.size());
  view.version = version;
  view.headerLength = headerLength;
  view.timestamp = timestamp;
  view.duration = duration;
  view.reset = reset;
  view.splitCoding = splitCoding;
  view.noQuad = noQuad;
  view.streamHeader = reset ? streamHeader.data() : nullptr;
  return view;
}

std::vector<uint8_t> FrameEncodedPacket(const EncodedPacket& packet, bool pilotFlag) {
  TrpHeaderFields fields;
  fields.flagBit1 = pilotFlag;
  fields.version = static_cast<uint8_t>(packet.version);
  fields.timestamp = static_cast<uint32_t>(packet.timestamp);
  fields.duration = static_cast<uint16_t>(packet.duration);
  fields.pairedHalves = packet.splitCoding;
  fields.noSecondPart = packet.noQuad;
  // Encode counted packet.headerLength in the bytes it gave to rate control. Behind a header of
  // another length a decoder would count differently and its steps would drift from the mirror's,
  // so a mismatch throws.
  const int32_t framed = static_cast<int32_t>(WriteTrpHeader(fields).size());
  if (packet.headerLength != framed) {
    throw std::logic_error("a packet coded for a header of " + std::to_string(packet.headerLength) +
                           " bytes framed behind one of " + std::to_string(framed));
  }
  if (!packet.reset) return MakeDataPacket(fields, nullptr, packet.payload);
  TrpStreamHeaderFields header;
  std::copy(packet.streamHeader.begin(), packet.streamHeader.end(), header.block);
  // The compact form exists only in version 3; elsewhere bit 0x40 of byte 4 doesn't shorten the
  // block.
  header.compact = packet.version == 3 && (packet.streamHeader[4] & 0x40) != 0;
  return MakeDataPacket(fields, &header, packet.payload);
}

// Measures a header written with default fields instead of keeping a table of lengths: version 0
// gives 8 bytes, version 3 gives 9.
int32_t FramedHeaderLength(int32_t version) {
  TrpHeaderFields fields;
  fields.version = static_cast<uint8_t>(version);
  return static_cast<int32_t>(WriteTrpHeader(fields).size());
}

namespace {

// The code whose reconstruction lies nearest x (in steps): the identity up to
// the knee, the nearest level above it.
template <typename T>
int32_t NearestCode(const LevelTable<T>& table, double x) {
  // Works on the magnitude and restores the sign at the end, so the table needs only non-negative
  // levels.
  const double a = std::fabs(x);
  int32_t m;
  if (a <= table.knee + 0.5) {
    m = static_cast<int32_t>(std::lround(a));
  } else {
    // The search starts at the knee, and the levels from there on must ascend. It finds the first
    // level not below a; with levels 10 and 12 and a = 10.9 that is 12, and the test below steps
    // back to 10 because 0.9 < 1.1. A tie stays on the higher level.
    const T* begin = table.levels + table.knee;
    const T* end = table.levels + table.size;
    const T* at = std::lower_bound(begin, end, static_cast<T>(a));
    if (at == end) {
      // Beyond the last level the code saturates at the largest one.
      at = end - 1;
    } else if (at != begin && a - static_cast<double>(at[-1]) < static_cast<double>(*at) - a) {
      --at;
    }
    // Counted from the start of the table, not from the knee, because the code is the index of the
    // level.
    m = static_cast<int32_t>(at - table.levels);
  }
  return x < 0 ? -m : m;
}

int32_t NearestLegacyCode(const double* levels, int32_t count, double x) {
  // Without a knee the whole table is searched. The first count levels must ascend and count must
  // be at least 1, since a value above them all takes levels[count - 1].
  const double a = std::fabs(x);
  const double* at = std::lower_bound(levels, levels + count, a);
  if (at == levels + count) {
    at = levels + count - 1;
  } else if (at != levels && a - at[-1] < *at - a) {
    --at;
  }
  const int32_t m = static_cast<int32_t>(at - levels);
  return x < 0 ? -m : m;
}

// Overloads keep the energy sum in step with the sample type: float samples are summed here,
// double ones through synthesis::AddEnergy. The sum feeds rate control, so different rounding
// could move the mirror away from the decoder.
inline float Accumulate(float energy, float y) { return energy + y * y; }
inline float Accumulate(float energy, double x) { return synthesis::AddEnergy(energy, x); }

// A null target stands for silence, so callers can leave a channel out.
float Target(const float* const targets[3], int c, uint32_t i) { return targets[c] ? targets[c][i] : 0.0f; }

}  // namespace

// The config is used when ApplyHeader first creates a decoder, so it must still be valid then.
// outputRate divides durations in Encode and must not be zero.
ClosedLoopEncoder::ClosedLoopEncoder(TravoxInstanceConfig* config, int32_t outputRate)
    : config_(config), outputRate_(outputRate) {}

ClosedLoopEncoder::~ClosedLoopEncoder() = default;

// Takes effect at the next Encode, which starts the stream afresh. A header length of 0 in the
// settings means the length that FramedHeaderLength gives for the version.
void ClosedLoopEncoder::Reset(const StreamSettings& settings) {
  settings_ = settings;
  if (settings_.headerLength == 0) settings_.headerLength = FramedHeaderLength(settings_.version);
  pendingReset_ = true;
  sinceHeader_ = 0;
}

namespace {
// Rounds first, then clamps: 256 becomes 255 and -3 becomes 0.
uint8_t ByteOf(double x) { return static_cast<uint8_t>(std::clamp(std::lround(x), 0L, 255L)); }
}  // namespace

// Writes the stream header, then hands the same bytes to the mirror's decoder, so that encoder and
// decoder start from identical, equally rounded state. With continuing set, the seeds come from
// the previous block.
void ClosedLoopEncoder::ApplyHeader(EncodedPacket& packet, bool continuing) {
  std::vector<uint8_t>& h = packet.streamHeader;
  const uint32_t bitrate = settings_.bitrate;
  // 128 is the seed byte for a zero sample (128 + 128 * 0), so seeds that aren't overwritten mean
  // silence.
  h.assign(kStreamHeaderBytes, 128);
  h[0] = settings_.pilotByte;
  h[1] = settings_.rdsByte;
  // High byte first: a bitrate of 320 is stored as 1, 64. The value goes out uncapped; the limits
  // further down apply to the mirror.
  h[2] = static_cast<uint8_t>(bitrate >> 8);
  h[3] = static_cast<uint8_t>(bitrate);
  h[4] = static_cast<uint8_t>((settings_.streamFlag ? 0x80 : 0) | (settings_.compact ? 0x40 : 0) |
                              (settings_.singleChannel ? 0x08 : 0));
  for (int c = 0; c < 2; ++c) {
    // Each channel has 18 bytes after the 5 leading ones, at 5 and 23: 16 seeds, a power byte and
    // a step byte, 41 bytes in all.
    uint8_t* e = h.data() + 5 + 18 * c;
    e[16] = settings_.powerByte;
    e[17] = settings_.stepByte;
    // A header within the running stream carries the encoder's state: the
    // last samples it rebuilt and its levels, so that the decoder starts
    // afresh close to where it stands (the legacy form keeps the settings).
    const int32_t seeds = settings_.version == 3 ? 12 : 16;
    // Still the previous block's samples, as Encode clears them after this call. A block shorter
    // than the seeds keeps the defaults. Version 3 fills 12 seeds; the other four are the bytes
    // that its compact form drops.
    const std::vector<float>& y = reconstruction_[c];
    if (!continuing || settings_.version == 0 || y.size() < static_cast<size_t>(seeds)) continue;
    // Oldest sample first. A sample of 0.5 becomes 192, and 1.0 gives 256, clamped to 255.
    for (int32_t k = 0; k < seeds; ++k) e[k] = ByteOf(128.0 + 128.0 * y[y.size() - seeds + k]);
    // The levels have to be read here, before context_ is replaced below.
    const double power = settings_.version == 3 ? context_.coding[c].power : context_.doubleCoding[c].power;
    const double gain = settings_.version == 3 ? context_.coding[c].gain : context_.doubleCoding[c].gain;
    // Square-root scale: a power of 0.25 gives 127.5, stored as 128. Negative values are raised to
    // 0, as their root would be NaN.
    e[16] = ByteOf(255.0 * std::sqrt(std::max(power, 0.0)));
    e[17] = ByteOf(255.0 * std::sqrt(std::max(gain, 0.0) / 2.0));
  }
  packet.reset = true;

  // The decoder's own stream-header handling, on the mirror.
  context_ = DecodingContext{};
  context_.available = false;
  context_.streamVersion = settings_.version;
  const uint8_t* entries = h.data() + 5;
  const int32_t v = settings_.version;
  if (v == 0) {
    // Decoders are created on first use and kept for later headers; ResetDecoderState brings them
    // back to the start.
    if (!legacyDecoder_) legacyDecoder_ = LegacyDecoder::Create(config_);
    legacyDecoder_->ResetDecoderState(entries, context_);
    turnoverPoint_ = LegacyEntropyDecoder::TurnoverPointForBitrate(std::min<uint32_t>(bitrate, 576));
    escapeBits_ = static_cast<uint32_t>(legacyDecoder_->SetLevels(turnoverPoint_, context_));
    // EncodeLegacy derives its step divisor from this field, so it must hold the capped bitrate.
    context_.bitrate = std::min<uint32_t>(bitrate, 576);
  } else if (v == 3) {
    if (!floatDecoder_) floatDecoder_ = Decoder<float, 4>::Create(config_);
    floatDecoder_->ResetDecoderState(entries, context_);
    escapeBits_ = static_cast<uint32_t>(floatDecoder_->SetBitrate(std::min<uint32_t>(bitrate, 1000), settings_.compact,
                                                                  false, 1, 0, settings_.singleChannel, context_));
  } else {
    if (!doubleDecoder_) doubleDecoder_ = Decoder<double, 0>::Create(config_);
    doubleDecoder_->ResetDecoderState(entries, context_);
    escapeBits_ = static_cast<uint32_t>(doubleDecoder_->SetBitrate(std::min<uint32_t>(bitrate, 576), false, false, 1,
                                                                   0, settings_.singleChannel, context_));
  }
}

template <typename T, int N>
float ClosedLoopEncoder::EncodeCurrent(Decoder<T, N>& decoder, uint32_t n, const float* const targets[3],
                                       std::vector<int32_t> codes[3]) {
  // CodecParts selects the float or double half of context_ to match the decoder's sample type.
  auto* coding = CodecParts<T>::Coding(context_);
  auto* histories = CodecParts<T>::Histories(context_);
  const bool single = context_.halfRate != 0;
  std::vector<T> steps[2] = {std::vector<T>(n), std::vector<T>(n)};
  float energy[2] = {0.0f, 0.0f};
  for (int c = 0; c < 2; ++c) {
    const Quantizer<T, 1>& quantizer = *decoder.quantizers[c];
    for (uint32_t i = 0; i < n; ++i) {
      // The loop is closed here: the plan predicts from samples already rebuilt, and
      // CompleteSample updates the histories before the next plan. An error in one sample thus
      // enters the next prediction and is corrected there. Planning the whole block ahead would
      // break this.
      const synthesis::SamplePlan<T> plan =
          synthesis::PlanSample(decoder.historyPredictors[c], quantizer, coding[c], histories[c]);
      int32_t code;
      if (c == 1 && single) {
        code = codes[0][i];  // channel 1 is rebuilt from channel 0's codes
      } else {
        // Distance from the prediction in steps: target 0.5, prediction 0.3 and step 0.1 give 2,
        // so code 2 if that is below the knee.
        const double x = (static_cast<double>(Target(targets, c, i)) - plan.prediction) / plan.step;
        code = NearestCode(quantizer.levelTables[coding[c].rateClass], x);
      }
      codes[c][i] = code;
      const T y = synthesis::CompleteSample(quantizer, coding[c], histories[c], code, plan, steps[c][i]);
      reconstruction_[c][i] = static_cast<float>(y);
      energy[c] = Accumulate(energy[c], y);
    }
  }
  // The third signal comes last because its plan needs both channels' steps for the same sample.
  const LevelTable<T>& quadTable = decoder.localQuantizer.levelTables[coding[2].rateClass];
  for (uint32_t i = 0; i < n; ++i) {
    const synthesis::SamplePlan<T> plan =
        synthesis::PlanQuadSample(decoder.shortPredictor, histories[2], steps[0][i], steps[1][i]);
    // Without a quad signal the code stays 0, but the sample is still completed so that its
    // history moves on.
    int32_t code = 0;
    if (!settings_.noQuad) {
      code = NearestCode(quadTable, (static_cast<double>(Target(targets, 2, i)) - plan.prediction) / plan.step);
    }
    codes[2][i] = code;
    reconstruction_[2][i] = static_cast<float>(synthesis::CompleteQuadSample(quadTable, histories[2], code, plan));
  }
  // Covers the two channels, not the quad signal, matching the 2 * n samples that Encode passes to
  // rate control.
  return energy[0] + energy[1];
}

// Version 0 counterpart of EncodeCurrent: the same closed loop, but with a step divisor fixed by
// the bitrate for the whole block and a search over the levels currently in use. The
// single-channel case doesn't exist here.
float ClosedLoopEncoder::EncodeLegacy(uint32_t n, const float* const targets[3], std::vector<int32_t> codes[3]) {
  LegacyDecoder& decoder = *legacyDecoder_;
  const double divisor = synthesis::LegacyStepDivisor(context_.bitrate);
  std::vector<double> steps[2] = {std::vector<double>(n), std::vector<double>(n)};
  float energy[2] = {0.0f, 0.0f};
  for (int c = 0; c < 2; ++c) {
    const LegacyQuantizer<1>& q = *decoder.quantizers[c];
    const synthesis::LegacyQuantizerView view = {q.levels, q.newWeight, q.oldWeight, q.stepFloor};
    ChannelCodingState<double>& coding = context_.doubleCoding[c];
    SampleHistory& history = context_.doubleHistory[c];
    for (uint32_t i = 0; i < n; ++i) {
      const synthesis::SamplePlan<double> plan =
          synthesis::PlanLegacySample(decoder.historyPredictors[c], view, coding, history, divisor);
      const double x = (static_cast<double>(Target(targets, c, i)) - plan.prediction) / plan.step;
      const int32_t code = NearestLegacyCode(q.levels, coding.levelCount, x);
      codes[c][i] = code;
      const double y =
          synthesis::CompleteLegacySample(view, coding, history, code, plan, synthesis::kLegacyChannelRing);
      // The quad pass below plans from these steps, so they are kept for the whole block.
      steps[c][i] = plan.step;
      reconstruction_[c][i] = static_cast<float>(y);
      energy[c] = Accumulate(energy[c], y);
    }
  }
  const LegacyQuantizer<1>& q = decoder.localQuantizer;
  const synthesis::LegacyQuantizerView view = {q.levels, q.newWeight, q.oldWeight, q.stepFloor};
  for (uint32_t i = 0; i < n; ++i) {
    const synthesis::SamplePlan<double> plan =
        synthesis::PlanLegacyQuadSample(decoder.shortPredictor, context_.doubleHistory[2], steps[0][i], steps[1][i]);
    int32_t code = 0;
    if (!settings_.noQuad) {
      const double x = (static_cast<double>(Target(targets, 2, i)) - plan.prediction) / plan.step;
      code = NearestLegacyCode(q.levels, context_.doubleCoding[2].levelCount, x);
    }
    codes[2][i] = code;
    reconstruction_[2][i] = static_cast<float>(synthesis::CompleteLegacySample(
        view, context_.doubleCoding[2], context_.doubleHistory[2], code, plan, synthesis::kLegacyQuadRing));
  }
  return energy[0] + energy[1];
}

// Returns false as soon as one segment can't be written; out may then hold the segments before it,
// which is why Encode clears the payload.
bool ClosedLoopEncoder::WriteSegments(const std::vector<int32_t> codes[3], uint32_t n,
                                      std::vector<uint8_t>& out) const {
  const int32_t v = settings_.version;
  const std::vector<int32_t>& c0 = codes[0];
  const std::vector<int32_t>& c1 = codes[1];
  // The channels are joined end to end, not interleaved: {3, -1} and {4, 1} give {3, -1, 4, 1}.
  // Split coding sends channel 0 and then the difference, here {1, 2}.
  std::vector<int32_t> both(c0);
  both.insert(both.end(), c1.begin(), c1.end());
  std::vector<int32_t> difference(n);
  for (uint32_t i = 0; i < n; ++i) difference[i] = c1[i] - c0[i];
  if (v == 0) {
    const int32_t t = turnoverPoint_;
    const bool ok = settings_.splitCoding
                        ? WriteLegacySegment(c0, t, escapeBits_, false, out) && WriteLegacySegment(difference, t, escapeBits_, false, out)
                        : WriteLegacySegment(both, t, escapeBits_, false, out);
    return ok && (settings_.noQuad || WriteLegacySegment(codes[2], t, escapeBits_, true, out));
  }
  const bool single = context_.halfRate != 0;
  const int32_t rate = static_cast<int32_t>(context_.bitrate);
  // Doubled when one channel's codes serve for both: a rate of 96 is passed as 192. Otherwise it
  // equals the plain rate.
  const int32_t rateParam = single ? 2 * rate : rate;
  const uint32_t version = static_cast<uint32_t>(v);
  bool ok;
  if (single) {
    ok = WriteBlockSegment(c0, rateParam, version, escapeBits_, out);
  } else if (settings_.splitCoding) {
    ok = WriteBlockSegment(c0, rateParam, version, escapeBits_, out) &&
         WriteBlockSegment(difference, rate, version, escapeBits_, out);
  } else {
    ok = WriteBlockSegment(both, rateParam, version, escapeBits_, out);
  }
  return ok && (settings_.noQuad || WriteBlockSegment(codes[2], rateParam, version, escapeBits_, out));
}

EncodedPacket ClosedLoopEncoder::Encode(uint64_t timestamp, uint32_t duration, const float* left,
                                        const float* right, const float* quad) {
  EncodedPacket packet;
  packet.version = settings_.version;
  packet.headerLength = settings_.headerLength;
  packet.timestamp = timestamp;
  packet.duration = duration;
  packet.splitCoding = settings_.splitCoding;
  packet.noQuad = settings_.noQuad;
  // With headerEvery = 4, packets 1, 5 and 9 carry a header; 0 turns repetition off.
  const bool again = settings_.headerEvery > 0 && sinceHeader_ >= settings_.headerEvery;
  if (again || pendingReset_) {
    // A pending Reset wins over a repeated header: the new stream starts from the settings, not
    // from the old stream's samples.
    ApplyHeader(packet, again && !pendingReset_);
    pendingReset_ = false;
    sinceHeader_ = 0;
  }
  ++sinceHeader_;
  // Must follow ApplyHeader, which replaces the whole context.
  context_.expectedTimestamp = timestamp;

  // The duration counts output samples, n codec samples, rounded down; the product is formed in 64
  // bits so that it can't overflow. Targets that aren't null must hold n samples at the codec
  // rate.
  const uint32_t n = static_cast<uint32_t>(uint64_t{duration} * TravoxBlockDecoder::kCodecRate / outputRate_);
  const float* const targets[3] = {left, right, quad};
  std::vector<int32_t> codes[3] = {std::vector<int32_t>(n), std::vector<int32_t>(n), std::vector<int32_t>(n)};
  // Cleared only after ApplyHeader has taken its seeds from the previous block.
  for (auto& r : reconstruction_) r.assign(n, 0.0f);
  float energy;
  if (settings_.version == 0) {
    energy = EncodeLegacy(n, targets, codes);
  } else if (settings_.version == 3) {
    energy = EncodeCurrent(*floatDecoder_, n, targets, codes);
  } else {
    energy = EncodeCurrent(*doubleDecoder_, n, targets, codes);
  }

  // Payload: the pilot phase, the RDS section, the coded segments.
  std::vector<uint8_t>& p = packet.payload;
  p = {static_cast<uint8_t>(phaseCode >> 8), static_cast<uint8_t>(phaseCode & 0xFF)};
  const std::vector<uint8_t> rds = WriteRdsSection(rdsBits, rdsPhaseCode, rdsHeaderBit7, rdsHeaderBit6);
  // The pending bits go out once, with this packet.
  rdsBits.clear();
  p.insert(p.end(), rds.begin(), rds.end());
  if (!WriteSegments(codes, n, p)) {
    // An empty payload reports the failure. The mirror's histories have already advanced by then,
    // while its rate control has not.
    packet.payload.clear();
    return packet;
  }

  // The decoder's own rate control, on the mirror.
  const uint64_t durationUs = BlockDurationUs(n, static_cast<uint32_t>(outputRate_));
  // The packet header counts towards the budget, the stream header does not. The decoder must see
  // the same total, hence the length check in FrameEncodedPacket.
  const uint32_t usedBytes = static_cast<uint32_t>(p.size()) + static_cast<uint32_t>(packet.headerLength);
  if (settings_.version == 0) {
    UpdateLegacyBitBudget(usedBytes, durationUs, energy, 2 * n, context_);
  } else if (settings_.version == 3) {
    floatDecoder_->UpdateRateControl(durationUs, static_cast<int32_t>(usedBytes), 2 * n, energy, 2 * n, context_);
  } else {
    doubleDecoder_->UpdateRateControl(durationUs, static_cast<int32_t>(usedBytes), 2 * n, energy, 2 * n, context_);
  }
  return packet;
}

}  // namespace testsupport
