#pragma once
// Reading the settings file back into the parameter tree.
//
// A stored node's value is found by its section and setting name (each the
// second name of its record when that is not empty, else the first; exact,
// case-sensitive bytes). Text values (kind 16) are decoded with
// UnescapeBackslashes unless the file comes from an old program: a
// "Software version" in section "Preset info" that reads as a number above
// 0 and below 9.7 keeps them as they stand. The program's own files carry
// no version, so their texts are always decoded.
#include <string>

#include "model/SettingsFile.h"
#include "params/ParamTypes.h"

// The value stored under the section and setting of the two records; null
// when the section or the key is absent.
const std::string* LookupSetting(const SettingsMap& map, const ParamNames& section, const ParamNames& setting);
// The file's version: "Software version" in "Preset info" read as a decimal
// number from its start (0 when absent, empty or not a number), in single
// precision.
float SettingsFileVersion(const SettingsMap& map);
// Whether text values of a file of that version are decoded: at 0 and from
// 9.7 on (the largest single-precision number below 9.7 counts as 9.7);
// never for a version that is not a number.
bool DecodesTextValues(float version);
