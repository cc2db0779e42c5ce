#pragma once
// Text forms of the float parameters that do not depend on a parameter.
#include <cstddef>

// A double narrowed to float; values beyond the float range become
// infinities (never an out-of-range conversion).
float NarrowToFloat(double v);

// The settings-file form of a float: nine decimals (or as many as given),
// then trailing zeros and a trailing point removed ("2.5", "3", "0.000001");
// a float that the decimals do not give back exactly (with nine only below
// about 0.1) in the shortest form that does ("1e-40"). Returns the length.
size_t FormatSettingsFloat(char* out, size_t room, float v, int decimals = 9);

// A label's trailing-zero marker: the last '$' (not the first character) is
// removed; when the digits right before it follow a decimal point (not the
// first character), the zeros and points directly before the marker go too,
// never further back than that point ("1.50$ dB" -> "1.5 dB", "100$ Hz" ->
// "100 Hz").
void RemoveTrailingZeroMarker(char* text);

// A sign followed only by zeros and points up to a blank or the end becomes a
// blank (a zero printed with a sign); with `ratioRule`, an 'x' or '/' followed
// by " 1." and only zeros up to a blank or the end becomes a blank too (a
// ratio of exactly one loses its sign).
void CleanZeroSigns(char* text, bool ratioRule);

// The tilt time constant as shown: "DISABLED" beyond 4.5 s, otherwise signed
// microseconds with thousands commas and " µs" ("-2,500 µs"), at most 14 bytes.
void FormatTiltTime(char (&out)[16], float seconds);
