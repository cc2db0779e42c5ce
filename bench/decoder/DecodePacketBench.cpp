// Cost of decoding one packet of 2,040 output samples (192 kHz, stereo plus
// the quad channel) per stream generation at its highest bitrate and at
// 320 kbit/s, and of its stages: entropy decoding of the three segments, the
// predictor analysis of one channel, the synthesis of the block (channels 0
// and 1, on two threads up to version 2, and the quad channel), and the conversion to the output rate with
// the ring write.
// Time is per packet; packet_share is the time as a fraction of the packet's
// own duration (10.625 ms) on one core (shown with a seconds suffix). The
// whole-packet benchmark also counts the processor time of every thread of
// the process (the packet thread and, up to version 2, the decoder's worker;
// nothing else runs here) per packet: cpu_us, and core_pct, that time in per cent of one core.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "core/TravoxInstanceConfig.h"
#include "decoder/TravoxBlockDecoder.h"
#include "tests/support/ClosedLoopEncoder.h"
#include "tests/support/TestAudioStore.h"

namespace {

constexpr uint32_t kDuration = 2040;
constexpr uint32_t kN = 408;
constexpr int kPackets = 48;
constexpr double kPacketSeconds = 2040.0 / 192000.0;

uint32_t TopBitrate(int32_t version) { return version == 3 ? 1000 : 576; }

// Processor time of all threads of the process, in seconds.
double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// A prepared stream: encoded packets of two tones with a little noise, and
// the codes each packet decodes to.
struct Prepared {
  std::unique_ptr<TravoxInstanceConfig> config;
  std::vector<testsupport::EncodedPacket> packets;
  std::vector<std::vector<int32_t>> mainCodes, quadCodes;

  Prepared(int32_t version, uint32_t bitrate)
      : config(std::make_unique<TravoxInstanceConfig>(192000, 2040, platform::DefaultClock(),
                                                      [](SettingsPaths&) {})) {
    testsupport::ClosedLoopEncoder encoder(config.get(), 192000);
    testsupport::StreamSettings settings;
    settings.version = version;
    settings.bitrate = bitrate;
    encoder.Reset(settings);
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    std::vector<float> left(kN), right(kN), quad(kN);
    for (int p = 0; p < kPackets; ++p) {
      for (uint32_t i = 0; i < kN; ++i) {
        const double t = double(p * kN + i) / 38400.0;
        left[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000 * t)) + noise(rng);
        right[i] = static_cast<float>(0.4 * std::sin(2 * M_PI * 2500 * t)) + noise(rng);
        quad[i] = static_cast<float>(0.1 * std::sin(2 * M_PI * 300 * t)) + noise(rng);
      }
      packets.push_back(encoder.Encode(1000 + uint64_t{kDuration} * p, kDuration, left.data(), right.data(),
                                       quad.data()));
    }
    // The codes of every packet, as the block decoder leaves them.
    testsupport::TestAudioStore store(1u << 20);
    std::unique_ptr<TravoxBlockDecoder> decoder(new TravoxBlockDecoder(config.get(), &store));
    DecodingContext context;
    Start(*decoder, context);
    for (int p = 1; p < kPackets; ++p) {
      decoder->DecodePacket(packets[p].View(), context);
      mainCodes.emplace_back(decoder->mainCodes, decoder->mainCodes + 2 * kN);
      quadCodes.emplace_back(decoder->quadCodes, decoder->quadCodes + kN);
    }
  }

  // A fresh segment: the reset packet with a fresh context.
  void Start(TravoxBlockDecoder& decoder, DecodingContext& context) const {
    context = DecodingContext{};
    context.available = false;
    context.expectedTimestamp = packets[0].timestamp;
    decoder.ProcessStreamPacket(packets[0].View(), context);
  }
};

// A block decoder at the start of a prepared stream's segment.
struct Segment {
  Segment(const Prepared& prepared, uint32_t ringLength, uint32_t capacity)
      : store(ringLength, capacity), decoder(new TravoxBlockDecoder(prepared.config.get(), &store)) {
    prepared.Start(*decoder, context);
  }
  testsupport::TestAudioStore store;
  std::unique_ptr<TravoxBlockDecoder> decoder;
  DecodingContext context;
};

const Prepared& PreparedFor(int32_t version, uint32_t bitrate = 0) {
  if (bitrate == 0) bitrate = TopBitrate(version);
  static std::map<std::pair<int32_t, uint32_t>, std::unique_ptr<Prepared>> prepared;
  std::unique_ptr<Prepared>& entry = prepared[{version, bitrate}];
  if (!entry) entry = std::make_unique<Prepared>(version, bitrate);
  return *entry;
}

void Report(benchmark::State& state) {
  state.counters["packet_share"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kPacketSeconds,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The whole packet: RDS, entropy decoding, synthesis (on two threads up to
// version 2), step adaptation, conversion, rings and record. Arguments: version, bitrate (0:
// the generation's top bitrate).
void BM_DecodePacket(benchmark::State& state) {
  const int32_t version = static_cast<int32_t>(state.range(0));
  const uint32_t bitrate = state.range(1) != 0 ? static_cast<uint32_t>(state.range(1)) : TopBitrate(version);
  const Prepared& p = PreparedFor(version, bitrate);
  Segment segment(p, 1u << 20, 0);  // the records are not kept
  TravoxBlockDecoder* decoder = segment.decoder.get();
  DecodingContext& context = segment.context;
  // Processor time is read around each run of packets between two segment
  // starts, so that neither the reset packet nor the clock reads weigh on it.
  double cpu = 0.0, callerCpu = 0.0, elapsed = 0.0;
  int64_t packets = 0;
  double cpuStart = ProcessCpuSeconds(), callerStart = ThreadCpuSeconds();
  auto wallStart = std::chrono::steady_clock::now();
  const auto closeRun = [&] {
    cpu += ProcessCpuSeconds() - cpuStart;
    callerCpu += ThreadCpuSeconds() - callerStart;
    elapsed += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  };
  int next = 1;
  for (auto _ : state) {
    if (next == kPackets) {
      state.PauseTiming();
      closeRun();
      p.Start(*decoder, context);
      next = 1;
      cpuStart = ProcessCpuSeconds();
      callerStart = ThreadCpuSeconds();
      wallStart = std::chrono::steady_clock::now();
      state.ResumeTiming();
    }
    decoder->DecodePacket(p.packets[next++].View(), context);
    ++packets;
  }
  closeRun();
  if (context.errorState) state.SkipWithError("the stream failed to decode");
  Report(state);
  const double perPacket = 1.0 / static_cast<double>(std::max<int64_t>(packets, 1));
  state.counters["elapsed_us"] = 1e6 * elapsed * perPacket;
  state.counters["cpu_us"] = 1e6 * cpu * perPacket;
  state.counters["caller_cpu_us"] = 1e6 * callerCpu * perPacket;
  state.counters["core_pct"] = 100.0 * cpu * perPacket / kPacketSeconds;
}

// Entropy decoding of the main and quad segments of a packet.
void BM_EntropyDecoding(benchmark::State& state) {
  const int32_t version = static_cast<int32_t>(state.range(0));
  const Prepared& p = PreparedFor(version);
  Segment segment(p, 1u << 16, DecodedAudioStore::kMetadataCapacity);
  TravoxBlockDecoder* decoder = segment.decoder.get();
  int next = 1;
  const int32_t rate = static_cast<int32_t>(segment.context.bitrate);
  for (auto _ : state) {
    const testsupport::EncodedPacket& packet = p.packets[next];
    next = next + 1 == kPackets ? 1 : next + 1;
    const uint8_t* data = packet.payload.data() + 2 + 3;  // gain, RDS section without bits
    const uint32_t available = static_cast<uint32_t>(packet.payload.size()) - 5;
    uint32_t used = 0, quadUsed = 0;
    if (version == 0) {
      decoder->legacyEntropyDecoder.DecodeSamples(data, available, 2 * kN, decoder->mainCodes, used);
      decoder->legacyEntropyDecoder.DecodeQuadSamples(data + used, available - used, kN, decoder->quadCodes,
                                                      quadUsed);
    } else {
      decoder->entropyDecoder.DecodeSamples(data, available, 2 * kN, decoder->mainCodes, used, rate,
                                            static_cast<uint32_t>(version));
      decoder->entropyDecoder.DecodeSamples(data + used, available - used, kN, decoder->quadCodes, quadUsed, rate,
                                            static_cast<uint32_t>(version));
    }
    benchmark::DoNotOptimize(quadUsed);
  }
  Report(state);
}

// The synthesis of a block: versions 0 to 2 channel 1 on the decoder's
// worker while this thread rebuilds channel 0 and the quad channel; version 3
// all three on this thread.
void BM_Synthesis(benchmark::State& state) {
  const int32_t version = static_cast<int32_t>(state.range(0));
  const Prepared& p = PreparedFor(version);
  Segment segment(p, 1u << 16, DecodedAudioStore::kMetadataCapacity);
  TravoxBlockDecoder* decoder = segment.decoder.get();
  DecodingContext& context = segment.context;
  size_t next = 0;
  for (auto _ : state) {
    if (next == p.mainCodes.size()) {
      state.PauseTiming();
      p.Start(*decoder, context);
      next = 0;
      state.ResumeTiming();
    }
    const int32_t* main = p.mainCodes[next].data();
    const BlockCodes codes = {{main, main + kN, p.quadCodes[next].data()}};
    ++next;
    float energy = 0.0f;
    uint32_t count = 0;
    if (version == 0) {
      decoder->legacyDecoder->SynthesizeBlock(codes, decoder->synthesisOutput, kN, energy, count, context);
    } else if (version == 3) {
      decoder->floatDecoder->SynthesizeBlock(codes, decoder->synthesisOutput, kN, energy, count, context);
    } else {
      decoder->doubleDecoder->SynthesizeBlock(codes, decoder->synthesisOutput, kN, energy, count, context);
    }
    benchmark::DoNotOptimize(energy);
  }
  Report(state);
}

// The hand-off between the two decoder threads alone (a version-2 stream; the
// version-3 decoder has no worker): a block of one sample, with the
// processor time of every thread of the process per block. Here both
// threads go to sleep and are woken once per block; in a real block the
// packet thread mostly finds the worker done.
void BM_HandOff(benchmark::State& state) {
  const Prepared& p = PreparedFor(2);
  Segment segment(p, 1u << 16, DecodedAudioStore::kMetadataCapacity);
  TravoxBlockDecoder* decoder = segment.decoder.get();
  const int32_t zeros[3] = {0, 0, 0};
  const BlockCodes codes = {{zeros, zeros + 1, zeros + 2}};
  const double cpuStart = ProcessCpuSeconds();
  for (auto _ : state) {
    float energy = 0.0f;
    uint32_t count = 0;
    decoder->doubleDecoder->SynthesizeBlock(codes, decoder->synthesisOutput, 1, energy, count, segment.context);
    benchmark::DoNotOptimize(energy);
  }
  state.counters["cpu_us"] = 1e6 * (ProcessCpuSeconds() - cpuStart) / static_cast<double>(state.iterations());
}

// The predictor analysis alone: one channel's Update before each of the
// block's 408 samples, on a history that keeps sliding.
template <typename Analyzer, typename History>
void RunAnalysis(benchmark::State& state, History& history, float (*next)(uint32_t)) {
  Analyzer analyzer;
  uint32_t i = 0;
  for (auto _ : state) {
    for (uint32_t k = 0; k < kN; ++k) {
      analyzer.Update(history);
      const uint32_t ring = sizeof(history.samples[0]) == 4 ? 320 : 128;
      history.samples[history.pos] = next(i++);
      history.pos = (history.pos + 1) % ring;
      ++history.fill;
    }
    benchmark::DoNotOptimize(analyzer.coefficients);
  }
  Report(state);
}

float Signal(uint32_t i) {
  return static_cast<float>(0.5 * std::sin(0.163 * i) + 0.01 * std::sin(1.7 * i * i));
}

void BM_AnalysisOneChannel(benchmark::State& state) {
  if (state.range(0) == 3) {
    ChannelHistory history;
    RunAnalysis<FloatLpcAnalyzer>(state, history, &Signal);
  } else {
    SampleHistory history;
    RunAnalysis<DoubleLpcAnalyzer>(state, history, &Signal);
  }
}

// Conversion of the five planes to 192 kHz and the write into the rings.
// Arguments: 0 through the output block, as it was; 1 straight into the
// rings.
void BM_RateConversion(benchmark::State& state) {
  const bool direct = state.range(0) == 1;
  Segment segment(PreparedFor(3), 1u << 20, DecodedAudioStore::kMetadataCapacity);
  TravoxBlockDecoder* decoder = segment.decoder.get();
  uint64_t timestamp = 0;
  for (auto _ : state) {
    uint32_t m;
    if (direct) {
      m = decoder->PlaceInRings(timestamp, kN);
    } else {
      m = decoder->ConvertToOutputRate(kN);
      decoder->WriteRings(timestamp, m);
    }
    timestamp += m;
  }
  Report(state);
}

}  // namespace

BENCHMARK(BM_DecodePacket)
    ->ArgNames({"version", "kbps"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 320}})
    ->UseRealTime();
BENCHMARK(BM_EntropyDecoding)->ArgName("version")->Arg(0)->Arg(2)->Arg(3);
BENCHMARK(BM_Synthesis)->ArgName("version")->Arg(0)->Arg(2)->Arg(3)->UseRealTime();
BENCHMARK(BM_HandOff)->UseRealTime();
BENCHMARK(BM_AnalysisOneChannel)->ArgName("version")->Arg(2)->Arg(3);
BENCHMARK(BM_RateConversion)->ArgName("direct")->Arg(0)->Arg(1);
