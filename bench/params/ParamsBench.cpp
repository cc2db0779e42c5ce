// Cost of the client words a web worker writes and reads per widget.
#include <benchmark/benchmark.h>

#include <bit>
#include <string>
#include <vector>

#include "params/PEnum.h"
#include "params/PFloat.h"
#include "params/PString.h"

namespace {

struct NullOwner final : ParamOwner {
  bool IsRunning() const override { return true; }
  void MarkClientLayoutChanged(int32_t) override {}
  void NoteClientChange() override {}
};

WidgetRequest Full() {
  WidgetRequest r;
  r.client = 1;
  r.fullRefresh = true;
  return r;
}

// A text field's value part at its largest: two texts of 8192 bytes.
void BM_TextUpdate8192(benchmark::State& state) {
  NullOwner owner;
  ClientTextArea text;
  const std::string value(8192, 'x');
  PString p(&owner, text, 1, 8192, value.c_str(), ParamKey("S"), ParamNames("S"), ParamNames("S"),
            ParamLabels("Text|%s"));
  std::vector<uint16_t> buffer(10000);
  for (auto _ : state) {
    UpdateWords words(buffer.data(), buffer.size());
    p.WriteClientUpdate(ClientContext{}, Full(), words);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * 2 * 8192);
}
BENCHMARK(BM_TextUpdate8192);

// A float slider's value part: positions, the formatted label and field.
void BM_SliderUpdate(benchmark::State& state) {
  NullOwner owner;
  ClientTextArea text;
  PFloat p(&owner, text, 2, kKindFloat, 0, 80000, 100000, 400, 1, 4, ParamKey("F"), ParamNames("S"),
           ParamNames("F"), ParamLabels("Frequency|%6.1f Hz"));
  p.Initialise();
  std::vector<uint16_t> buffer(200);
  for (auto _ : state) {
    UpdateWords words(buffer.data(), buffer.size());
    p.WriteClientUpdate(ClientContext{}, Full(), words);
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(BM_SliderUpdate);

// A choice with a sound-card list of 32 options, sent whole.
void BM_EnumListUpdate(benchmark::State& state) {
  NullOwner owner;
  ClientTextArea text;
  std::vector<EnumOption> options;
  for (int i = 0; i < 32; ++i) {
    const std::string name = "Sound card " + std::to_string(i) + " (ALSA, exclusive: no)";
    options.emplace_back(i, name, name);
  }
  PEnum p(&owner, text, 3, options.data(), true, 32, 64, 0, ParamKey("E"), ParamNames("S"), ParamNames("E"),
          ParamLabels("Device ID|%s"));
  std::vector<uint16_t> buffer(4000);
  for (auto _ : state) {
    UpdateWords words(buffer.data(), buffer.size());
    p.WriteClientUpdate(ClientContext{}, Full(), words);
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(BM_EnumListUpdate);

// A typed text of 2048 bytes read from a client's numbers and applied.
void BM_TextRequest2048(benchmark::State& state) {
  NullOwner owner;
  ClientTextArea text;
  PString p(&owner, text, 4, 2048, "", ParamKey("S"), ParamNames("S"), ParamNames("S"), ParamLabels("Text|%s"));
  std::vector<int32_t> numbers[2];
  for (int k = 0; k < 2; ++k) {
    numbers[k] = {0, 2048};
    for (int i = 0; i < 2048; ++i) numbers[k].push_back('a' + (i + k) % 26);
  }
  int k = 0;
  for (auto _ : state) {
    p.HandleClientInput(ClientContext{}, numbers[k ^= 1], Full());
    benchmark::DoNotOptimize(p.GetValue(5));
  }
  state.SetBytesProcessed(state.iterations() * 2048);
}
BENCHMARK(BM_TextRequest2048);

}  // namespace
