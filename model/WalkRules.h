#pragma once
// Steps of the tree walks that the builders attach to their nodes
// (TreeWalk.h): the copies of setting values into the running records, the
// visibility rules, display values and factors, the multicast adapter of a
// stream port and the stream-key hand-over.
//
// Copy rules read the node's current value and run in the copy walk:
// numbers and switches on every pass; a text only when its parameter was set
// since the last copy (its text-changed flag, which the copy clears), so a
// destination that other code changed in between keeps that change until
// the text itself changes again. The display refresh after a settings load
// runs them the other way: the node takes what its destination holds (and
// is left alone when it holds that already), so the pages show what the
// running side holds.
//
// In effect: the web walk alone decides whether a node is in effect
// (InEffectWhen), in build order, so a rule that reads an earlier node sees
// the state this walk gave it. A switch that is not in effect reads as off
// (SwitchOn).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "model/TreeWalk.h"

class ParamTree;
class TravoxParameters;
class TravoxInstanceConfig;
class PFloat;

// ---- Reading and writing node values, whatever the node's class ----
bool NodeBool(Param& node);
// Switches, enumerations (the option value) and integers (low 32 bits).
int32_t NodeInt(Param& node);
float NodeFloat(Param& node);
// The current text of a text node; "" for another node.
const char* NodeText(Param& node);
// Takes (reads and clears) a text node's text-changed flag.
bool TakeTextChanged(Param& node);
// Sets a switch, an enumeration or an integer node; false when refused.
bool SetNodeNumber(Param& node, int64_t value);
// The refresh's setters: the node takes the value only when it differs, so
// an equal value notifies nobody (and a list count does not re-run its
// entries).
void RefreshNumber(Param& node, int64_t value);
void RefreshFloat(Param& node, float value);
void RefreshText(Param& node, const char* text);
// Copies at most size - 1 characters and terminates.
void CopyBounded(char* to, size_t size, const char* from);

// ---- Copies (the copy walk) ----
NodeStep CopyTo(bool& dest);
NodeStep CopyTo(int32_t& dest);
NodeStep CopyTo(float& dest);
template <size_t N>
NodeStep CopyTextTo(char (&dest)[N]) {
  char* to = dest;
  return [to](WalkKind kind, TreeWalkContext&, Param& node) {
    if (kind == WalkKind::kApply && TakeTextChanged(node)) CopyBounded(to, N, NodeText(node));
    if (kind == WalkKind::kRefresh) {
      to[N - 1] = '\0';
      RefreshText(node, to);
    }
  };
}
NodeStep CopyTextTo(std::string& dest);
// The key of an enumeration's value (what the settings file stores for it:
// a sound card's name), on every copy.
template <size_t N>
NodeStep CopyKeyTo(char (&dest)[N]) {
  char* to = dest;
  return [to](WalkKind kind, TreeWalkContext&, Param& node) {
    if (kind == WalkKind::kApply) CopyBounded(to, N, node.GetValueText(0));
  };
}
// A text node's change is taken and forgotten (a text that goes nowhere).
NodeStep ForgetTextChange();

// ---- Interface ----
// Lists and shows the node when the condition holds, else unlists and
// hides it (by default in the interface walks and after every log-in).
NodeStep ListedWhen(std::function<bool()> condition, WalkSet walks = kPageWalks);
// Shows or hides the node (its listing stays); the interface walks.
NodeStep ShownWhen(std::function<bool()> condition, WalkSet walks = kInterfaceWalks);
// The node's second display factor becomes the current value of the float
// node `sourceId` (the backup player's measurement window).
NodeStep DisplayFactorFrom(const ParamTree& tree, int32_t sourceId, WalkSet walks = kPageWalks);
// A display's value from a source: text displays take the text, float
// displays the number.
NodeStep DisplayText(std::function<std::string()> source, WalkSet walks = kInterfaceWalks);
NodeStep DisplayFloat(std::function<float()> source, WalkSet walks = kInterfaceWalks);

// A text display takes its default text again (fixed warnings, whatever a
// client wrote into them).
NodeStep KeepDefaultText(WalkSet walks = {WalkKind::kApply, WalkKind::kRefresh});

// Whether a switch node of the tree is in effect and on (off without it).
bool SwitchOn(const ParamTree& tree, int32_t id);
// Whether a node of the tree is in effect (false without it).
bool InEffect(const ParamTree& tree, int32_t id);
// The current text of a text node of the tree ("" without it).
const char* TextOf(const ParamTree& tree, int32_t id);

// ---- In effect (the web walk) ----
NodeStep InEffectWhen(std::function<bool()> condition);
NodeStep NeverInEffect();

// ---- Layout the builders gave, applied again ----
// -1 (or an unset optional) leaves a setting alone.
struct NodeLayout {
  int32_t scope = -1;
  int32_t stored = -1;    // 0 or 1
  int32_t writable = -1;  // 0 or 1
  int32_t local = -1;     // 0 or 1
  int32_t width = -1;
  int32_t height = -1;
};
NodeStep KeepLayout(NodeLayout layout, WalkSet walks = kInterfaceWalks);
// The current value of an integer-like node of the tree; `absent` without
// such a node.
int32_t IntOf(const ParamTree& tree, int32_t id, int32_t absent);

// ---- Stream ports ----
// The multicast adapter of a port, on its adapter-choice node: when the
// node's any-client change flag is set (it is taken), the interface text is
// emptied and, unless the choice is empty or "Automatic", filled with the
// IPv4 address of the adapter whose name agrees with the choice's text over
// 32 characters (the last such adapter in the list). Runs in the copy,
// redraw, update and access walks; whichever runs first takes the change.
NodeStep MulticastInterface(TravoxParameters& common, char (&interfaceText)[65]);
// Resolves an adapter choice text into `interfaceText` (the rule above,
// without the flag).
void ResolveMulticastInterface(TravoxParameters& common, const char* choice, char (&interfaceText)[65]);

// ---- Stream key ----
// The key node's step in the copy walk: the key text is copied whole when it
// changed, and the new text goes to the running decoder, which pushes the
// settings. A text that is no key (the settings file is edited by hand) is
// refused as a typed one is, with its reason in the log and the message
// list; it is never cut to a first part that looks like a key, so that the
// receiver takes no key from it (with protection on it then drops packets
// rather than pass them unchecked) and the next save writes it as it was
// typed. The refresh shows the text in force.
NodeStep StreamKey(TravoxParameters& common);
// The stream protection's own key check, on a key store of its own (the key
// in force is not touched): whether the text is 32 hexadecimal digits. Why a
// text is refused ("Failed to decode stream protection key, incorrect
// length") goes where the receiver's messages go: the instance's message
// list and its log (the program's log without an instance). Never logs the
// text.
bool IsStreamKeyText(const std::string& text, TravoxInstanceConfig* config);
