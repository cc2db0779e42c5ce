#pragma once
// The program's parameter tree: every node of the decoder in its fixed build
// order, built completely by the constructor.
//
//     DecoderParamTree tree(model, common, OutputDeviceChoices(common));
//
// The constructor makes the run-time choice lists (the network adapters for
// the multicast interfaces, the output sound cards for both device
// settings), runs the builders and gives every node its page access. The
// decoder builder (BuildDecoderParams) makes, in this order: the system and
// web pages (settings section "Web interface"), the FM output page ("FM
// output sound card"), the demodulated output page ("Demodulated output
// sound card"), the decoder's own pages ("Varkel Travox Decoder": stream and
// ports, backup player, GPS, security), the RDS override nodes ("Travox RDS
// override"); then, with the same walk context, the RDS builder (section
// "Travox RDS override" current; 731 nodes), the password builder (124
// nodes) and the user-account builder (331 nodes), both of which make
// "User rights" the current section, and last its own two closing nodes,
// the ancillary-data line and the error list. nodeCount() is then the size
// of the node list; the settings load stops there.
//
// Each node is built with its walk rules (TreeWalk.h): the copy into the
// decoder settings block and the web values of the parameter model. The
// pages' rules join once every builder has run, through AddStep by id, so
// they never depend on a node's place: DecoderInterfaceRules.h (the decoder's
// pages, the update walk's limit, the display refresh), RdsPageRules.h and
// AccountPageRules.h. The tree also fills the decoder's ancillary-data slot.
#include <array>
#include <cstdint>
#include <vector>

#include "model/ParamTree.h"
#include "output/SoundcardEnumerator.h"
#include "params/EnumOption.h"

class TravoxParameters;

class DecoderParamTree final : public ParamTree {
 public:
  // Build positions of the decoder builder's own nodes.
  static constexpr int32_t kFirstRdsBuilderPosition = 146;
  static constexpr int32_t kRdsNodeCount = 731;
  static constexpr int32_t kPasswordNodeCount = 124;
  // The account pages (331 nodes), then the editor's copies of each client's
  // log-in fields and rights note (3 per client).
  static constexpr int32_t kUserAccountNodeCount = 331 + 3 * 31;
  // The length of the ancillary-data text (without its NUL).
  static constexpr int32_t kAncillaryTextLength = 127;

  // `outputDevices`: the usable output sound cards in the order they are
  // offered (empty: the single choice -1 "No sound cards found").
  DecoderParamTree(Model& model, TravoxParameters& common, std::vector<SoundDevice> outputDevices);

  void BuildDecoderParams(TreeWalkContext& ctx) override;
  // The builders of the RDS pages, the password pages and the user-account
  // pages, called by BuildDecoderParams at their place in the build order.
  // Each appends its nodes at the context's position and leaves the
  // position after its last node. The node values start from the running
  // parameter set and the parameter model's records (a fresh running set's
  // values without one); the walks visit the nodes in exactly this order.
  void BuildRdsParams(TreeWalkContext& ctx, int32_t a, int32_t b, int32_t c, int32_t d);
  void BuildPasswordParams(TreeWalkContext& ctx);
  void BuildUserAccountParams(TreeWalkContext& ctx);

  // The sound-card lists built anew from the audio library's device list
  // (which a re-initialisation rebuilds), the chosen cards found again in
  // them by their keys. A chosen card that the library still has stays
  // listed when the format test leaves it out (a device open for playing may
  // refuse the test). False when the list did not change. Takes the tree
  // lock (not while enumerating).
  bool RefreshSoundcardChoices(SoundcardEnumerator& enumerator, PortaudioWrapper& wrapper);

  // The number of nodes once every builder has run.
  int32_t nodeCount() const { return nodeCount_; }
  const std::vector<EnumOption>& outputDeviceOptions() const { return outputDeviceOptions_; }
  const std::vector<EnumOption>& adapterOptions() const { return adapterOptions_; }
  TravoxParameters& parameters() const { return common_; }

 private:
  void MakeAdapterOptions();
  static std::vector<EnumOption> OutputDeviceOptions(const std::vector<SoundDevice>& devices);
  // The display nodes: the scope, the spectrum and the two wave displays of
  // the FM output page; the receiver display; the error list.
  void BuildOutputDisplays(TreeWalkContext& ctx, bool scopeShown);
  void BuildReceiverDisplay(TreeWalkContext& ctx);
  void BuildErrorList(TreeWalkContext& ctx);

  TravoxParameters& common_;
  std::vector<EnumOption> outputDeviceOptions_;
  // Lists replaced by a refresh, kept for whatever still points at them.
  std::vector<std::vector<EnumOption>> retiredDeviceOptions_;
  std::vector<EnumOption> adapterOptions_;
  int32_t nodeCount_ = 0;
};

// The output sound cards the program offers, through the audio library's
// owner thread (sorted; the single choice -1 "No sound cards found" when
// there are none).
std::vector<SoundDevice> OutputDeviceChoices(TravoxParameters& common);

// The number of rows of a static option table.
template <size_t N>
constexpr int32_t OptionCount(const std::array<EnumOption, N>&) {
  return static_cast<int32_t>(N);
}

// The RDS override choices: 0 the stream's own RDS, 2..5 the four ways to
// replace it (there is no 1).
extern const std::vector<EnumOption> RdsOverrideOptions;
