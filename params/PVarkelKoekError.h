#pragma once
// The error and warning list of the web interface: up to 64 distinct user
// messages, each with how often it arrived; when all 64 are in use, the one
// whose last message is the oldest gives way to a new one. The message ring
// hands every user message here once the application has attached the list
// (messages from real-time threads through its lock-free hand-over and
// delivery thread); clients fetch the whole list and dismiss single entries
// or all.
//
// Threads: messages arrive on the ring's delivery thread, clients read and
// clear on web workers; the entries are guarded by the list's own mutex,
// held only for the copy of one message or the words of one update, and
// never taken on a real-time thread.
#include <cstdint>
#include <mutex>

#include "core/MessageRing.h"
#include "params/Param.h"

struct ErrorEntry {
  // Room for every text of the message ring: a message that names files
  // (the settings file, the name it is kept under) is never cut inside one.
  static constexpr int kTextSize = kDatedBufferSize;

  int32_t key = 0;               // the message key; 0 in a never-used entry
  char text[kTextSize] = {};     // cut at 1023 characters, NUL-terminated
  int32_t count = 0;             // 0: free or dismissed
  int32_t reserved = -1;
};

class PVarkelKoekError : public Param, public ErrorListTarget {
 public:
  static constexpr int32_t kId = 11086;
  static constexpr int32_t kEntries = 64;

  PVarkelKoekError(ParamOwner* model, ClientTextArea& scratch);

  // ---- messages (ErrorListTarget) ----
  // An equal text (in its first 1023 characters, dismissed entries included)
  // counts as a repeat, and so does a message with the shape key of an entry
  // (the ring's key of a message posted without one), which then shows the
  // newer text; otherwise the first free entry takes it, and with every
  // entry in use the one whose last message is the oldest gives way to it.
  // Empty texts are ignored.
  void AddMessage(const char* text, int32_t key) override;
  // The first entry whose key is replaceKey takes the message with a count
  // of 1; without one the message is added.
  void ReplaceMessage(int32_t replaceKey, const char* text, int32_t key) override;
  // Dismisses entry index (0..63) or every entry (-1); true when a count
  // that was not 0 was cleared.
  bool ClearMessage(int32_t index);

  // ---- Param ----
  void UpdateClientAccess(int32_t requiredLevel, int32_t level, int32_t rightsMask, ClientRights viewRights,
                          ClientRights editRights) override;
  // The elements after the request word are entry indexes to dismiss (-1:
  // all). Dismissing needs the client's write right.
  bool HandleClientInput(const ClientContext& client, std::span<const int32_t> numbers,
                         const WidgetRequest& request) override;
  // Every entry in index order: index and count as two words each, and the
  // text for entries in use.
  void WriteClientUpdate(const ClientContext& client, const WidgetRequest& request, UpdateWords& words) override;
  bool IsWritableBy(int32_t client) const override { return access_.Allows(client); }
  Param& SetWritable(bool on) override { return SwitchWriting(access_, on, kAnyClient); }
  Param& MarkWriteAccessChanged(int32_t client) override {
    MarkWriteAccess(access_, client);
    return *this;
  }
  bool TakeWriteAccessChanged(int32_t client) override { return access_.changed().Take(client); }

  // A copy of an entry (tests and diagnostics).
  ErrorEntry Entry(int32_t index) const;

 private:
  void AddLocked(const char* text, int32_t key);
  // The entry that takes a new message: the first free one, or the one
  // whose last message is the oldest.
  ErrorEntry& EntryForNewMessage();

  mutable std::mutex mutex_;
  ErrorEntry entries_[kEntries];
  // When each entry last took a message, counted in messages.
  uint64_t lastMessage_[kEntries] = {};
  uint64_t messages_ = 0;
  WriteAccess access_;
};
