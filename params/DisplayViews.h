#pragma once
// What the display widgets (waveform, spectrum, equaliser curve, level
// series) share: the drawing size each client view asks for, the head of a
// view's update, and the leader link by which one display follows another.
#include <cstdint>
#include <span>

#include "params/Param.h"

// The drawing size of each client view, as the view's requests give it.
class ViewSizes {
 public:
  // Stores a view's size: the height cut to 0..maxHeight, the width to
  // 0..maxWidth and only with a height above 0. Views outside 0..30 are
  // ignored.
  void Store(int32_t view, int32_t width, int32_t maxWidth, int32_t height, int32_t maxHeight);
  int32_t Width(int32_t view) const { return ClientFlags::Valid(view) ? sizes_[view].width : 0; }
  int32_t Height(int32_t view) const { return ClientFlags::Valid(view) ? sizes_[view].height : 0; }
  // Appends the view's width and height (nothing when both do not fit);
  // true when the picture is to follow: the width is above 0 and the
  // display is active and shown to the client.
  bool WriteHead(const Param& display, int32_t client, int32_t view, UpdateWords& words) const;

 private:
  struct Size {
    int32_t width = 0;
    int32_t height = 0;
  };
  Size sizes_[kClientCount];
};

// The leader link of a display: a follower shows (part of) its leader's
// state, and the leader passes its news on to up to five followers. Either
// side may be destroyed first; the other is left without the link.
// T keeps its DisplayLinks<T> as `links_` and befriends this class.
template <typename T>
class DisplayLinks {
 public:
  static constexpr int32_t kMaxFollowers = 5;

  // `self` follows `leader` (null: none); a sixth follower is not recorded.
  DisplayLinks(T& self, T* leader) : self_(self), leader_(leader) {
    if (leader_ == nullptr) return;
    DisplayLinks& l = leader_->links_;
    if (l.count_ < kMaxFollowers) l.followers_[l.count_++] = &self_;
  }
  ~DisplayLinks() {
    if (leader_ != nullptr) {
      DisplayLinks& l = leader_->links_;
      for (int32_t i = 0; i < l.count_; ++i) {
        if (l.followers_[i] != &self_) continue;
        for (int32_t j = i + 1; j < l.count_; ++j) l.followers_[j - 1] = l.followers_[j];
        l.followers_[--l.count_] = nullptr;
        break;
      }
    }
    for (int32_t i = 0; i < count_; ++i) followers_[i]->links_.leader_ = nullptr;
  }
  DisplayLinks(const DisplayLinks&) = delete;
  DisplayLinks& operator=(const DisplayLinks&) = delete;

  T* leader() const { return leader_; }
  std::span<T* const> followers() const { return {followers_, static_cast<size_t>(count_)}; }
  // The end of the leader chain (the display itself without a leader).
  T& Top() {
    T* p = &self_;
    while (p->links_.leader_ != nullptr) p = p->links_.leader_;
    return *p;
  }
  const T& Top() const {
    const T* p = &self_;
    while (p->links_.leader_ != nullptr) p = p->links_.leader_;
    return *p;
  }

 private:
  T& self_;
  T* leader_;
  int32_t count_ = 0;
  T* followers_[kMaxFollowers] = {};
};
