#include "params/ParamTextfield.h"

#include <algorithm>

bool ParamTextfield::HandleTextRequest(std::span<const int32_t> numbers, size_t& position, bool writable) {
  if (position >= numbers.size()) return false;
  const int64_t declared = std::max<int32_t>(numbers[position], 0);
  const size_t limit = static_cast<size_t>(std::clamp<int32_t>(GetMaxLength(), 0, kMaxClientText));
  const size_t sent = numbers.size() - position - 1;
  const size_t take = std::min({static_cast<size_t>(declared), limit, sent});
  char text[kMaxClientText + 1];
  for (size_t i = 0; i < take; ++i) text[i] = static_cast<char>(numbers[position + 1 + i] & 0xFF);
  text[take] = '\0';
  position = std::min(position + 1 + static_cast<size_t>(declared), numbers.size());
  if (!writable) return false;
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
