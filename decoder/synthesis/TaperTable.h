#pragma once
// The constant window ramps of the current decoders' predictors: 17 rows of
// 32 values. Row r holds the two halves of the 2r-point Hamming window
// 0.54 - 0.46 cos(2 pi n / (2r - 1)): the rising half in entries 0..r-1, the
// falling half in entries 32-r..31, and 1.0 between them (row 0 is all
// ones, row 16 is the whole 32-point window). Every predictor copies the
// table of its precision when it is built.
//
// The double form is the one the coded streams were made with, to the bit;
// the single-precision form is each of its entries rounded to float.
inline constexpr int kTaperRows = 17;
inline constexpr int kTaperWidth = 32;

extern const double (&kDoubleTaperTable)[kTaperRows][kTaperWidth];
extern const float (&kFloatTaperTable)[kTaperRows][kTaperWidth];

// The table of a precision, for the predictors that are written once over
// their sample type.
inline const double (&TaperTable(double*))[kTaperRows][kTaperWidth] { return kDoubleTaperTable; }
inline const float (&TaperTable(float*))[kTaperRows][kTaperWidth] { return kFloatTaperTable; }
