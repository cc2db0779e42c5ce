#pragma once
// The shape of a text: the text with every run of digits taken as one mark.
// Lines that say the same thing about other numbers ("ignoring packet 5000",
// "ignoring packet 5040", each with its own date and time) have one shape, so
// that a flood of them counts as one kind of line in the log and as one entry,
// seen again and again, in the list of user messages.
#include <cstddef>
#include <cstdint>

namespace Penwick {

// A 64-bit hash of the shape of the first n characters (or up to the NUL).
uint64_t TextShapeHash(const char* text, size_t n);

}  // namespace Penwick
