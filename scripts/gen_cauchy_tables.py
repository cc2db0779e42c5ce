#!/usr/bin/env python3
"""Writes reception/CauchyTables.cpp, the constant coefficient tables of the
erasure code that recovery packets are computed with.

The code is a Cauchy Reed-Solomon code over GF(256) (polynomial 0x187) whose
recovery row r >= 1 has the coefficients c_r * y / (x_r + y), x_r being the
row values listed below and the first recovery row (x = 0) being all ones.

* CauchyColumnValues: for every m from 7 to 254 the column values y of a
  group of m recovery rows: every value from 2 to 255 that is not a row value
  of the group, in increasing order of the summed bit-matrix weight of its
  m - 1 coefficients, equal weights in increasing order of y.
* CauchyFixedMatrices: for m = 2 to 6 the whole matrix of 256 - m columns,
  from column y = 1 followed by the column values of m in the order above.
  Each row is divided by the first of its elements (in that column order)
  that gives the row the least total weight, so every row holds exactly one
  1; then the columns are put in order of their weight sums by a selection
  sort that swaps the smallest remaining column (the first of equal ones)
  into place.

The sender's tables come from the same construction, so these are the
coefficients a receiver needs for groups of any size. Run it from the
repository root; with --check it only verifies that the committed file is
what it would write.
"""
import sys
from pathlib import Path

POLYNOMIAL = 0x187

# Row values x of recovery rows 1 to 254 (entry r is the value of row r + 1),
# in increasing order of the bit-matrix weight of 1 / (x + 1).
ROW_VALUES = bytes.fromhex(
    "C2 03 A3 05 09 50 82 83 40 80 E2 DD 6F 36 3E 7F 7E B3 EA FF FD 11 58 7A EE D9 37 84 1A CF 21 B5"
    "6D 66 31 19 B7 8C F7 BE 4C 9D 4F 26 9A E4 6A 5B 0D 9B 07 DA 69 D7 AD 1F D1 B0 F8 75 AF D0 41 9C"
    "2A 57 DE 8F 3D 2C 73 5A 38 B2 F1 56 AA 74 D6 D4 24 61 C5 D3 E5 EB 52 79 63 4B F6 46 E9 30 68 0E"
    "A9 D5 B9 95 34 C1 5F 4A 6B 97 28 35 43 A8 2E 20 02 5D AE 06 53 CA E8 8A 54 3B A7 BC 96 22 EF 1C"
    "85 18 2F D2 A5 BD 90 AB D8 55 89 CE 81 E0 E7 B6 10 0F 14 A6 87 47 E3 2B 33 1B CC C8 A4 E1 16 FE"
    "FC 70 45 23 91 65 42 4E C3 49 2D 0C 25 99 59 78 FA 8E 39 9F 71 17 7C F3 62 BF C9 B1 1D 8D 6E DF"
    "76 13 77 C4 4D 44 72 5E 86 F5 9E 3A BA 60 A0 0A 98 08 ED E6 88 FB 92 F9 8B C7 B8 7B 12 27 48 CB"
    "94 3C F0 64 93 C6 F4 F2 7D DC CD B4 EC AC 3F 67 1E 32 5C BB 6C A1 A2 DB C0 51 29 04 0B 15")
assert len(ROW_VALUES) == 254 and sorted(ROW_VALUES) == list(range(2, 256))

OUTPUT = Path("reception/CauchyTables.cpp")


def multiply(a, b):
    product = 0
    while b:
        if b & 1:
            product ^= a
        b >>= 1
        a <<= 1
        if a & 0x100:
            a ^= POLYNOMIAL
    return product


INVERSE = [0] * 256
for a in range(1, 256):
    INVERSE[a] = next(b for b in range(1, 256) if multiply(a, b) == 1)


def divide(a, b):
    return multiply(a, INVERSE[b])


def bit_weight(e):
    """Ones of the 8 x 8 GF(2) matrix by which e acts on eight sub-blocks."""
    total = 0
    for _ in range(8):
        total += bin(e).count("1")
        e = multiply(e, 2)
    return total


WEIGHT = [bit_weight(e) for e in range(256)]


def column_values(m):
    xs = ROW_VALUES[:m - 1]
    ys = [y for y in range(2, 256) if y not in xs]
    return sorted(ys, key=lambda y: (sum(WEIGHT[divide(y, x ^ y)] for x in xs), y))


def fixed_matrix(m):
    """Rows of the table for m recovery rows (2 <= m <= 6)."""
    xs = ROW_VALUES[:m - 1]
    columns = [1] + column_values(m)
    rows = []
    for x in xs:
        row = [divide(y, x ^ y) for y in columns]
        best = None
        for element in row:
            scale = INVERSE[element]
            weight = sum(WEIGHT[multiply(scale, v)] for v in row)
            if best is None or weight < best[0]:
                best = (weight, scale)
        rows.append([multiply(best[1], v) for v in row])
    cols = [list(c) for c in zip(*rows)]
    key = [sum(WEIGHT[v] for v in c) for c in cols]
    for i in range(len(cols)):
        j = min(range(i, len(cols)), key=lambda t: (key[t], t))
        cols[i], cols[j] = cols[j], cols[i]
        key[i], key[j] = key[j], key[i]
    return [list(r) for r in zip(*cols)]


def check_fixed(m, rows):
    width = 256 - m
    assert len(rows) == m - 1 and all(len(r) == width for r in rows)
    assert all(v != 0 for r in rows for v in r)
    assert all(r.count(1) == 1 for r in rows)
    sums = [sum(WEIGHT[r[j]] for r in rows) for j in range(width)]
    assert all(a <= b for a, b in zip(sums, sums[1:]))


def hex_lines(values, per_line=16, indent="    "):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append(indent + ", ".join("0x%02X" % v for v in values[i:i + per_line]) + ",")
    return "\n".join(lines)


def render():
    column_lists = []
    for m in range(7, 255):
        start = 249 * m - (m - 7) * (m - 6) // 2 - 1743
        assert start == len(column_lists)
        values = column_values(m)
        assert len(values) == 255 - m
        column_lists.extend(values)
    assert len(column_lists) == 30876

    fixed = []
    for m in range(2, 7):
        rows = fixed_matrix(m)
        check_fixed(m, rows)
        for r in rows:
            fixed.extend(r)
    assert len(fixed) == 3770

    parts = [
        "// Generated by scripts/gen_cauchy_tables.py; do not edit. The construction is",
        "// described there.",
        '#include "reception/CauchyTables.h"',
        "",
        "namespace reception {",
        "",
        "const uint8_t CauchyRowValues[kCauchyRowValueCount] = {",
        hex_lines(ROW_VALUES),
        "};",
        "",
        "const uint8_t CauchyColumnValues[kCauchyColumnValueCount] = {",
        hex_lines(column_lists),
        "};",
        "",
        "const uint8_t CauchyFixedMatrices[kCauchyFixedMatricesBytes] = {",
    ]
    offset = 0
    for m in range(2, 7):
        size = (m - 1) * (256 - m)
        parts.append("    // m = %d: %d rows of %d columns" % (m, m - 1, 256 - m))
        parts.append(hex_lines(fixed[offset:offset + size]))
        offset += size
    parts += ["};", "", "}  // namespace reception", ""]
    return "\n".join(parts)


def main():
    text = render()
    if "--check" in sys.argv[1:]:
        if OUTPUT.read_text() != text:
            print("%s differs from what the generator writes" % OUTPUT, file=sys.stderr)
            return 1
        return 0
    OUTPUT.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
