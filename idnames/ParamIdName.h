#pragma once
// Identifier under which a parameter id is declared ("PARAM_CpuQuality" for
// 0), for diagnostics only: nothing derives behaviour from an identifier. -1
// gives "ID_NONE", the id count 14649 "ID_IDCOUNT", and every value without an
// identifier "Unknown ID". The result is never null, points at constant text
// that lives for the whole run, and is the same pointer for the same id. No
// state, no lock, no allocation: any thread may call it.
#include <cstdint>

const char* ParamIdName(int32_t id);

// The name of a pop-up target that does not exist; the same text (the same
// pointer) as ParamIdName.
const char* PopupParamIdName(int32_t id);
