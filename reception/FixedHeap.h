#pragma once
// A binary heap over storage its owner keeps: the element that nothing is
// `later` than sits at index 0. The owner checks the room before a push.
#include <cstdint>

namespace reception {

template <typename T>
void FixedHeapPush(T* heap, uint32_t& count, bool (*later)(const T&, const T&), const T& item) {
  uint32_t i = count++;
  while (i > 0) {
    const uint32_t parent = (i - 1) / 2;
    if (!later(heap[parent], item)) break;
    heap[i] = heap[parent];
    i = parent;
  }
  heap[i] = item;
}

template <typename T>
void FixedHeapPop(T* heap, uint32_t& count, bool (*later)(const T&, const T&)) {
  if (count == 0) return;
  const T last = heap[--count];
  if (count == 0) return;
  uint32_t i = 0;
  for (;;) {
    uint32_t child = 2 * i + 1;
    if (child >= count) break;
    if (child + 1 < count && later(heap[child], heap[child + 1])) ++child;
    if (!later(last, heap[child])) break;
    heap[i] = heap[child];
    i = child;
  }
  heap[i] = last;
}

}  // namespace reception
