#pragma once
// 64-byte aligned allocation for the vector-processed objects.
//
// A class that derives from AlignedNew<T> is created with plain `new` on a
// 64-byte boundary. When the memory cannot be had, "Memory allocation of size
// %d failed.\n" goes to standard error and `new` yields null without running
// the constructor and without throwing, so every creator checks the pointer.
#include <cstddef>

#include "platform/Aligned.h"

template <typename T>
struct AlignedNew {
  static void* operator new(std::size_t size) noexcept { return platform::AlignedAlloc(size); }
  static void operator delete(void* p) noexcept { platform::AlignedFree(p); }
  // Placement form, so that owners can still build such objects in storage
  // of their own.
  static void* operator new(std::size_t, void* where) noexcept { return where; }
  static void operator delete(void*, void*) noexcept {}
};

// A 64-byte aligned block of `bytes` zero bytes for member arrays; null (after
// the same message) when it cannot be had. Released with platform::AlignedFree.
void* AlignedZeroAlloc(std::size_t bytes) noexcept;
