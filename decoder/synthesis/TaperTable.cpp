/*
 * Supplies the ramps that fade the ends of the short predictors' windows before their lags are
 * summed, in double and in single precision. The row number is the ramp length: row r rises over
 * its first r entries, falls over its last r and is 1.0 between. The double table is written out
 * by hand and the float table is rounded from it at compile time, so a change to a double cell can
 * reach both. The constructors of ShortPredictor and LpcPredictor<5, 64> copy a whole table each
 * through the two references at the end.
 */
#include "decoder/synthesis/TaperTable.h"

namespace {

// Generated once from 0.54 - 0.46 cos((2 pi n) / (2r - 1)), every operation in
// double with a correctly rounded cosine, each half of a row evaluated on its
// own; 27 cells hold the values the coded streams were made with, one to four
// units in the last place away from that evaluation (in rows 3, 5 and 8 to
// 16). Hexadecimal literals, so that no decimal conversion can move a bit.
struct alignas(64) DoubleRows {
  // The array sits in a struct because a C++ function can neither take nor return a bare array by
  // value, and RoundToFloat has to return one. With 32 doubles to a row, a row fills 256 bytes, so
  // the 64-byte alignment of the struct holds for the start of each row too.
  double rows[kTaperRows][kTaperWidth];
};
// Row 2 shows the formula at work: 2r - 1 = 3, so n = 0 gives 0.54 - 0.46 = 0.08 and n = 1 gives
// 0.54 + 0.23 = 0.77; n = 2 and 3 give 0.77 and 0.08 again for the last two entries. The two
// halves are not exact mirror images: 0.77 ends in ...0a3 on the way up and in ...0a6 on the way
// down, so a row must not be rebuilt by reflecting one half. The 1.0 entries let LpcPredictor
// multiply 16 samples at each end whatever the ramp length. A value left out of a row still
// compiles: later ones move forward and the last becomes 0.0.
constexpr DoubleRows kDoubleRows = {{
    // row 0
    {
        1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0,
        1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0
    },
    // row 1
    {
        0x1.47ae147ae147cp-4, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0,
        1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0x1.47ae147ae147cp-4
    },
    // row 2
    {
        0x1.47ae147ae147cp-4, 0x1.8a3d70a3d70a3p-1, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0,
        1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0x1.8a3d70a3d70a6p-1,
        0x1.47ae147ae147cp-4
    },
    // row 3
    {
        0x1.47ae147ae147cp-4, 0x1.976690036c2c2p-2, 0x1.d30509e9cf08ap-1, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0,
        1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0,
        0x1.d30509e9cf08bp-1, 0x1.976690036c2c4p-2, 0x1.47ae147ae147cp-4
    },
    // row 4
    {
        0x1.47ae147ae147cp-4, 0x1.03457817f43edp-2, 0x1.48e35c82f9f09p-1, 0x1.e8ad1aa43f234p-1, 1.0, 1.0, 1.0, 1.0,
        1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0,
        0x1.e8ad1aa43f234p-1, 0x1.48e35c82f9f0ap-1, 0x1.03457817f43efp-2, 0x1.47ae147ae147cp-4
    },
    // row 5
    {
        0x1.47ae147ae147cp-4, 0x1.803eae8e8f182p-3, 0x1.d72a2dde3c426p-2, 0x1.8a3d70a3d70a3p-1,
        0x1.f1cbe14448564p-1, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0,
        1.0, 1.0, 1.0, 1.0, 1.0, 0x1.f1cbe14448564p-1, 0x1.8a3d70a3d70a6p-1, 0x1.d72a2dde3c429p-2,
        0x1.803eae8e8f186p-3, 0x1.47ae147ae147cp-4
    },
    // row 6
    {
        0x1.47ae147ae147cp-4, 0x1.396451b5abff2p-3, 0x1.65486cf05b4d6p-2, 0x1.35ff7c51b5b1ep-1,
        0x1.aeb67a108d1aep-1, 0x1.f675b47ab3e8fp-1, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0,
        1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0x1.f675b47ab3e90p-1, 0x1.aeb67a108d1b0p-1, 0x1.35ff7c51b5b1fp-1,
        0x1.65486cf05b4d9p-2, 0x1.396451b5abff2p-3, 0x1.47ae147ae147cp-4
    },
    // row 7
    {
        0x1.47ae147ae147cp-4, 0x1.0fbfe4f4ed040p-3, 0x1.1d60f7d664c6ep-2, 0x1.f02eb1e7f9f2dp-2,
        0x1.67ff1d7119fc6p-1, 0x1.c4c4eda90d2a0p-1, 0x1.f927fdd3abac8p-1, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0,
        1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0x1.f927fdd3abac8p-1, 0x1.c4c4eda90d2a0p-1,
        0x1.67ff1d7119fc8p-1, 0x1.f02eb1e7f9f2cp-2, 0x1.1d60f7d664c77p-2, 0x1.0fbfe4f4ed03ep-3,
        0x1.47ae147ae147cp-4
    },
    // row 8
    {
        0x1.47ae147ae147cp-4, 0x1.ea92fe2683efcp-4, 0x1.db8ba1d93465ep-3, 0x1.976690036c2c2p-2,
        0x1.2d193a286ab6dp-1, 0x1.8a3d70a3d70a3p-1, 0x1.d30509e9cf08ap-1, 0x1.fada735f070dfp-1, 1.0, 1.0, 1.0, 1.0,
        1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0x1.fada735f070dfp-1, 0x1.d30509e9cf08bp-1,
        0x1.8a3d70a3d70a6p-1, 0x1.2d193a286ab71p-1, 0x1.976690036c2c4p-2, 0x1.db8ba1d93465cp-3,
        0x1.ea92fe2683ef8p-4, 0x1.47ae147ae147cp-4
    },
    // row 9
    {
        0x1.47ae147ae147cp-4, 0x1.c6e9c282b38f4p-4, 0x1.99b6e81cf3d22p-3, 0x1.56ffd8ffcb922p-2,
        0x1.fd7f772879a46p-2, 0x1.54eee020c42fep-1, 0x1.a2699a39fdab8p-1, 0x1.dcb91fb0bdaacp-1,
        0x1.fbfd65226411ep-1, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0,
        0x1.fbfd65226411ep-1, 0x1.dcb91fb0bdaacp-1, 0x1.a2699a39fdabbp-1, 0x1.54eee020c42ffp-1,
        0x1.fd7f772879a43p-2, 0x1.56ffd8ffcb926p-2, 0x1.99b6e81cf3d2ap-3, 0x1.c6e9c282b38f4p-4,
        0x1.47ae147ae147cp-4
    },
    // row 10
    {
        0x1.47ae147ae147cp-4, 0x1.adc4dc422a3a8p-4, 0x1.6a7c8bd90868cp-3, 0x1.275356902703cp-2,
        0x1.b553968fc2e1ap-2, 0x1.27edd8acc22a0p-1, 0x1.731659b692026p-1, 0x1.b3fe4c8ff8838p-1,
        0x1.e39d18aedf5dep-1, 0x1.fcc9ae309f4c3p-1, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0,
        0x1.fcc9ae309f4c4p-1, 0x1.e39d18aedf5e0p-1, 0x1.b3fe4c8ff8838p-1, 0x1.731659b692025p-1,
        0x1.27edd8acc22a1p-1, 0x1.b553968fc2e1ep-2, 0x1.275356902703fp-2, 0x1.6a7c8bd908688p-3,
        0x1.adc4dc422a3a8p-4, 0x1.47ae147ae147cp-4
    },
    // row 11
    {
        0x1.47ae147ae147cp-4, 0x1.9b63502eec6c4p-4, 0x1.47897739d28eep-3, 0x1.03457817f43edp-2,
        0x1.7cdea8d886610p-2, 0x1.02e12b6456768p-1, 0x1.48e35c82f9f09p-1, 0x1.8a3d70a3d70a3p-1,
        0x1.c120dd4e32bf6p-1, 0x1.e8ad1aa43f234p-1, 0x1.fd5e935ecced9p-1, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0,
        1.0, 1.0, 0x1.fd5e935eccedap-1, 0x1.e8ad1aa43f234p-1, 0x1.c120dd4e32bf6p-1, 0x1.8a3d70a3d70a6p-1,
        0x1.48e35c82f9f0ap-1, 0x1.02e12b6456768p-1, 0x1.7cdea8d88660ep-2, 0x1.03457817f43efp-2,
        0x1.47897739d28f6p-3, 0x1.9b63502eec6c8p-4, 0x1.47ae147ae147cp-4
    },
    // row 12
    {
        0x1.47ae147ae147cp-4, 0x1.8d8cbd53357b4p-4, 0x1.2cfd12c035e60p-3, 0x1.cee67c580684ep-3,
        0x1.50403f37c1ecep-2, 0x1.c91fc3ae724c4p-2, 0x1.248d6d9297e04p-1, 0x1.6359d10f763a3p-1,
        0x1.9c4cbc6182fe4p-1, 0x1.cb2cef166a966p-1, 0x1.ec80693bb0429p-1, 0x1.fdce6d3767feep-1, 1.0, 1.0, 1.0, 1.0,
        1.0, 1.0, 1.0, 1.0, 0x1.fdce6d3767feep-1, 0x1.ec80693bb0428p-1, 0x1.cb2cef166a966p-1, 0x1.9c4cbc6182fe5p-1,
        0x1.6359d10f763a4p-1, 0x1.248d6d9297e02p-1, 0x1.c91fc3ae724c8p-2, 0x1.50403f37c1ed2p-2,
        0x1.cee67c580684ep-3, 0x1.2cfd12c035e60p-3, 0x1.8d8cbd53357c0p-4, 0x1.47ae147ae147cp-4
    },
    // row 13
    {
        0x1.47ae147ae147cp-4, 0x1.82dfd579bb758p-4, 0x1.185e76f8c2334p-3, 0x1.a32c59290c1c4p-3,
        0x1.2c906be791fd4p-2, 0x1.976690036c2c2p-2, 0x1.05b10b2e086e1p-1, 0x1.409caf2043d72p-1,
        0x1.78c27121a8be5p-1, 0x1.aa9b293e29f84p-1, 0x1.d30509e9cf08ap-1, 0x1.ef7601573392cp-1,
        0x1.fe24921c063d4p-1, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0x1.fe24921c063d4p-1, 0x1.ef7601573392cp-1,
        0x1.d30509e9cf08cp-1, 0x1.aa9b293e29f84p-1, 0x1.78c27121a8be2p-1, 0x1.409caf2043d72p-1,
        0x1.05b10b2e086e4p-1, 0x1.976690036c2c4p-2, 0x1.2c906be791fd4p-2, 0x1.a32c59290c1c8p-3,
        0x1.185e76f8c233cp-3, 0x1.82dfd579bb75cp-4, 0x1.47ae147ae147cp-4
    },
    // row 14
    {
        0x1.47ae147ae147cp-4, 0x1.7a77c035de5d0p-4, 0x1.080beb8027ecap-3, 0x1.803eae8e8f182p-3,
        0x1.0faca697159edp-2, 0x1.6e63fd828c5aep-2, 0x1.d72a2dde3c426p-2, 0x1.222c9cf731a01p-1,
        0x1.580724482bb3ep-1, 0x1.8a3d70a3d70a3p-1, 0x1.b61a878822bdfp-1, 0x1.d9410bffcea24p-1,
        0x1.f1cbe14448564p-1, 0x1.fe6851ca3940ap-1, 1.0, 1.0, 1.0, 1.0, 0x1.fe6851ca3940ap-1, 0x1.f1cbe14448565p-1,
        0x1.d9410bffcea25p-1, 0x1.b61a878822be0p-1, 0x1.8a3d70a3d70a6p-1, 0x1.580724482bb40p-1,
        0x1.222c9cf731a03p-1, 0x1.d72a2dde3c422p-2, 0x1.6e63fd828c5b1p-2, 0x1.0faca697159f0p-2,
        0x1.803eae8e8f186p-3, 0x1.080beb8027eccp-3, 0x1.7a77c035de5ccp-4, 0x1.47ae147ae147cp-4
    },
    // row 15
    {
        0x1.47ae147ae147cp-4, 0x1.73bb0980c05c0p-4, 0x1.f5d29c49d90e0p-4, 0x1.63efc7f1c6ca2p-3,
        0x1.f007c3a160b9ep-3, 0x1.4c5225b8d8207p-2, 0x1.aaf186083ecfap-2, 0x1.07baad2135b16p-1,
        0x1.3a9538a936b1fp-1, 0x1.6ba7aa0a177ddp-1, 0x1.98a6995cefa2ap-1, 0x1.bf7769cef1ecap-1,
        0x1.de4978f8be7ccp-1, 0x1.f3abd8ab9b3a7p-1, 0x1.fe9e8f244666dp-1, 1.0, 1.0, 0x1.fe9e8f244666ep-1,
        0x1.f3abd8ab9b3a7p-1, 0x1.de4978f8be7cbp-1, 0x1.bf7769cef1eccp-1, 0x1.98a6995cefa2bp-1,
        0x1.6ba7aa0a177dep-1, 0x1.3a9538a936b1fp-1, 0x1.07baad2135b1ap-1, 0x1.aaf186083ed00p-2,
        0x1.4c5225b8d8205p-2, 0x1.f007c3a160b9cp-3, 0x1.63efc7f1c6ca0p-3, 0x1.f5d29c49d90e4p-4,
        0x1.73bb0980c05c0p-4, 0x1.47ae147ae147cp-4
    },
    // row 16
    {
        0x1.47ae147ae147cp-4, 0x1.6e3fb5acc95a0p-4, 0x1.e0605f0138188p-4, 0x1.4cb1f723d86a6p-3,
        0x1.c8dba8d43dfa0p-3, 0x1.2fcbfa9925d82p-2, 0x1.855d86826585ep-2, 0x1.e1a1a75784924p-2,
        0x1.2068ad298367fp-1, 0x1.4f8380d2180b9p-1, 0x1.7c339e0fb4df4p-1, 0x1.a4a4a8d245188p-1,
        0x1.c72ec6486aad0p-1, 0x1.e267f727a70aap-1, 0x1.f532e9a59520cp-1, 0x1.fecaa7ced225ep-1,
        0x1.fecaa7ced225ep-1, 0x1.f532e9a59520cp-1, 0x1.e267f727a70abp-1, 0x1.c72ec6486aad0p-1,
        0x1.a4a4a8d245189p-1, 0x1.7c339e0fb4df2p-1, 0x1.4f8380d2180bdp-1, 0x1.2068ad2983683p-1,
        0x1.e1a1a75784925p-2, 0x1.855d86826585ep-2, 0x1.2fcbfa9925d84p-2, 0x1.c8dba8d43dfa2p-3,
        0x1.4cb1f723d86a6p-3, 0x1.e0605f0138188p-4, 0x1.6e3fb5acc95a8p-4, 0x1.47ae147ae147cp-4
    },
}};

// The single-precision twin of DoubleRows, with the same row and column numbers, so that a row
// index means the same ramp in both. A row of 32 floats is 128 bytes, which again starts each row
// on a 64-byte boundary.
struct alignas(64) FloatRows {
  float rows[kTaperRows][kTaperWidth];
};
// Rounds each cell on its own from the stored double, not from the formula, so the cells that
// differ from the formula's result carry over as they stand. The small differences between the
// halves can vanish here: 0x1.8a3d70a3d70a3p-1 and 0x1.8a3d70a3d70a6p-1 both become 0x1.8a3d70p-1.
constexpr FloatRows RoundToFloat(const DoubleRows& table) {
  // The braces are needed for more than tidiness: before C++20 a constexpr function may not
  // declare a local without initialising it. The loops then overwrite every cell.
  FloatRows result{};
  for (int r = 0; r < kTaperRows; ++r)
    for (int j = 0; j < kTaperWidth; ++j) result.rows[r][j] = static_cast<float>(table.rows[r][j]);
  return result;
}
// Being constexpr, the conversion is done by the compiler, so no start-up code runs and the
// rounding mode of the running thread cannot alter a cell.
constexpr FloatRows kFloatRows = RoundToFloat(kDoubleRows);

}  // namespace

// A reference to the array, unlike a pointer, keeps both dimensions in its type, so the row and
// column counts stay checked by the compiler. It is bound to a constant object and therefore set
// before any dynamic initialisation, which lets a predictor with static storage in another unit
// copy the table in its constructor. LpcPredictor<5, 64> picks rows 3 to 11 of it by the number of
// samples present.
const double (&kDoubleTaperTable)[kTaperRows][kTaperWidth] = kDoubleRows.rows;
// ShortPredictor uses row 4 alone: entries 0..3 (about 0.08, 0.25, 0.64, 0.95) scale its oldest
// samples and entries 28..31 its newest four.
const float (&kFloatTaperTable)[kTaperRows][kTaperWidth] = kFloatRows.rows;
