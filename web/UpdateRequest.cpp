/*
 * Answers one widget request by applying the client's input to the parameter and then appending a
 * record of what has changed to the word list. The input comes first, so a change it causes can be
 * reported in the same answer. The layout, state and write-access marks are taken before writing,
 * so a record that does not fit must put them back.
 */
#include "web/UpdateRequest.h"

#include <algorithm>
#include <cstring>

namespace web {

bool ServeWidgetRequest(Param& param, const ClientContext& client, std::span<const int32_t> numbers,
                        UpdateWords& words, uint8_t& pendingInitial) {
  const RequestWord word = RequestWord::Decode(numbers[0]);
  const int32_t own = client.client;
  WidgetRequest request;
  request.client = TargetClient(own, word.view);
  request.view = word.view;
  request.forced = word.forced || own == 29;
  if (word.initial) pendingInitial = 1;
  request.fullRefresh = pendingInitial != 0;

  if (param.IsGraph()) param.GetGraphPoint(request.client, 0);
  param.HandleClientInput(client, numbers, request);

  const bool shown = param.IsShownTo(own);
  // Visibility gates the value: even a forced or initial request sends none for a hidden widget,
  // though layout, state and write-access changes still produce a record.
  const bool sendValue = shown && (param.valueChanged.Get(request.client) || param.PeekOptionsChanged(request.client) ||
                                   request.forced || request.fullRefresh);
  // Without the value the caption waits (the pending mark stays).
  if (!sendValue) request.fullRefresh = false;

  const bool layout = param.layoutChanged.Take(own);
  const bool state = param.activeChanged.Take(own);
  const bool access = param.TakeWriteAccessChanged(own);
  if (!layout && !state && !access && !sendValue) return false;

  const size_t start = words.position();
  words.Put(static_cast<uint16_t>(param.GetWidgetType()));
  words.Put(0);
  words.Put(0);
  words.Put(static_cast<uint16_t>(param.id()));
  words.Put(static_cast<uint16_t>(word.view));
  const uint16_t flags = static_cast<uint16_t>((shown ? 1 : 0) | (param.active() ? 2 : 0) |
                                               (param.IsWritableBy(own) ? 4 : 0) | (request.fullRefresh ? 8 : 0));
  words.Put(flags);
  if (request.fullRefresh) {
    const char* label = param.GetLabelText(request.client, 0);
    if (label == nullptr) label = "";
    // Only the part before the first bar is sent: "Gain|dB" goes out as "Gain".
    const char* bar = std::strchr(label, '|');
    const size_t n = std::min<size_t>(bar ? static_cast<size_t>(bar - label) : std::strlen(label), kCaptionLimit);
    words.PutText(label, n);
    param.WriteWidgetInfo(words);
  }
  if (sendValue) param.WriteClientUpdate(client, request, words);
  // The six header words are left out: a record whose blocks take 3 words stands at start + 9 here
  // and gets length 3.
  const size_t length = words.position() - start - 6;
  if (words.failed() || !words.Put(kRecordEnd)) {
    // Taken back whole: the widget reports with a later request.
    words.Rewind(start);
    words.ClearFailure();
    if (layout) param.layoutChanged.Set(own);
    if (state) param.activeChanged.Set(own);
    if (access) param.MarkWriteAccessChanged(own);
    return false;
  }
  if (request.fullRefresh) pendingInitial = 0;
  uint16_t* record = const_cast<uint16_t*>(words.data()) + start;
  // A length of 70000 is stored as 4464 here and 1 in the next word.
  record[1] = static_cast<uint16_t>(length);
  record[2] = static_cast<uint16_t>(length >> 16);
  return true;
}

}  // namespace web
