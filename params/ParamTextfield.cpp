#include "params/ParamTextfield.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/TextEncoding.h"

bool ParamTextfield::HandleTextRequest(std::span<const int32_t> numbers, size_t& position, bool writable) {
  if (position >= numbers.size()) return false;
  const int64_t declared = std::max<int32_t>(numbers[position], 0);
  const size_t limit = static_cast<size_t>(std::clamp<int32_t>(GetMaxBytes(), 0, kMaxClientText));
  const size_t sent = numbers.size() - position - 1;
  const size_t all = std::min({static_cast<size_t>(declared), sent, static_cast<size_t>(kMaxClientText) + 3});
  char text[kMaxClientText + 4];
  for (size_t i = 0; i < all; ++i) text[i] = static_cast<char>(numbers[position + 1 + i] & 0xFF);
  // A UTF-8 text cut at the limit keeps whole characters only; what was read
  // of a longer text may itself end inside one.
  size_t whole = all;
  if (all < static_cast<size_t>(declared)) whole -= Penwick::IncompleteUtf8Tail(text, all);
  const size_t take = Penwick::TextPrefixLength(std::string_view(text, whole), limit, limit);
  // A NUL byte is no character: taken as it stands, the text would end there
  // without a word, so the text is refused.
  const bool holdsNul = std::memchr(text, '\0', take) != nullptr;
  text[take] = '\0';
  position = std::min(position + 1 + static_cast<size_t>(declared), numbers.size());
  if (!writable || holdsNul) return false;
  return ApplyTextInput(text, true);
}

bool ParamTextfield::WriteFieldWords(UpdateWords& words, int32_t width) {
  return words.Put(static_cast<uint16_t>(width)) && words.Put(IsPassword() ? 1 : 0) &&
         words.Put(DontStorePassword() ? 1 : 0) && words.Put(SupportsNewline() ? 1 : 0) &&
         words.PutSigned32(GetHashWithId());
}

void ParamTextfield::WriteTextUpdate(const WidgetRequest& request, UpdateWords& words) {
  const size_t start = words.position();
  const bool changed = fieldParam_.valueChanged.Take(request.client);
  if (!changed && !request.SendAll()) return;
  // The label is packed before the edit text is asked for: both may live in
  // the client's text slot.
  if (words.PutText(GetFormat(request.client)) && words.PutText(GetClientText(request.client))) return;
  words.Rewind(start);
  if (changed) fieldParam_.valueChanged.Set(request.client);
}
