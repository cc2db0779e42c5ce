#pragma once
// The UTF-8 checks the web interface uses (WebSocket text messages must be
// UTF-8, JSON replies are sent as UTF-8, JSON requests name characters by
// number): the program's own, from core/TextEncoding.h.
#include "core/TextEncoding.h"

namespace web {

using Penwick::EncodeUtf8;
using Penwick::IsValidUtf8;
using Penwick::Utf8SequenceLength;

}  // namespace web
