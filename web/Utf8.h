#pragma once
// UTF-8 checks shared by the WebSocket channel (text messages must be UTF-8)
// and the JSON replies (every text is sent as UTF-8), and the encoding of the
// characters that JSON requests name by number.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace web {

// Length of the well-formed UTF-8 sequence at p (1 for ASCII), 0 when the
// bytes there do not form one (no overlong forms, no surrogates, nothing
// above U+10FFFF, nothing cut by `end`).
size_t Utf8SequenceLength(const uint8_t* p, const uint8_t* end);

// True when the whole text is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

// Writes the UTF-8 form of a code point (at most U+10FFFF, no surrogate)
// into out; returns the number of bytes written (1 to 4).
size_t EncodeUtf8(uint32_t codePoint, char* out);

}  // namespace web
