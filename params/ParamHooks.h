#pragma once
// Services the parameter classes take from folders above them, through hooks
// the program installs at start-up (the identifier table is built above the
// parameter classes in the link order).
#include <cstdint>
#include <string>

// Identifier name of a parameter id ("PARAM_WebserverPort"), for diagnostics.
using ParamIdNameFunction = const char* (*)(int32_t id);
// Installs the lookup (null removes it). Call before other threads start.
void SetParamIdNameFunction(ParamIdNameFunction function);
// The identifier name through the installed lookup, or "id <n>" without one.
std::string ParamIdText(int32_t id);
// The same for the pop-up step's diagnostic, through its own lookup (the
// program installs one that gives the very texts of the first).
void SetPopupParamIdNameFunction(ParamIdNameFunction function);
std::string PopupIdText(int32_t id);
