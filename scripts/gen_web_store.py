#!/usr/bin/env python3
"""Builds a web file store (web/FileStore.h) from a folder of asset files.

    gen_web_store.py --kind gzip  --root web/assets/modern  --function BuiltInGzipStore    --output GzipStore.cpp
    gen_web_store.py --kind plain --root web/assets/classic --function BuiltInClassicStore --output ClassicStore.cpp

gzip: every file below the folder becomes one gzip member (RFC 1952: deflate
at maximum compression, the file's own name in FNAME, modification time 0,
XFL 2, OS 3), named by its path below the folder with ".gz" added.
plain: the files of the folder itself, unchanged, named by their file names;
sub-folders are refused (the classic store has no folder part in its names).

--add NAME=PATH (repeatable) takes a file from outside the folder into the
store under NAME: third-party files the build fetches rather than commits.

Files are taken in byte order of their names and hidden files (a name that
begins with ".") are left out, so the same folder always gives the same
source file, byte for byte.
"""
import argparse
import os
import struct
import sys
import zlib


def gzip_member(name, data):
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15, 9)
    body = compressor.compress(data) + compressor.flush()
    head = b"\x1f\x8b\x08\x08" + struct.pack("<I", 0) + b"\x02\x03" + name.encode("latin-1") + b"\x00"
    return head + body + struct.pack("<II", zlib.crc32(data) & 0xFFFFFFFF, len(data) & 0xFFFFFFFF)


def collect(root, kind):
    files = []
    for folder, dirs, names in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith("."))
        relative_folder = os.path.relpath(folder, root)
        if kind == "plain" and relative_folder != "." and names:
            sys.exit(f"gen_web_store: {folder}: the classic store takes no sub-folders")
        for name in names:
            if name.startswith("."):
                continue
            relative = name if relative_folder == "." else f"{relative_folder}/{name}"
            files.append((relative.replace(os.sep, "/"), os.path.join(folder, name)))
    files.sort(key=lambda f: f[0].encode("utf-8"))
    return files


def literal_lines(data, width=120):
    """The bytes as C string literal lines: printable characters as they are,
    every other byte as a three-digit octal escape (never ambiguous)."""
    line = []
    length = 0
    for b in data:
        c = chr(b)
        if 32 <= b < 127 and c not in '\\"?':
            piece = c
        else:
            piece = "\\%03o" % b
        line.append(piece)
        length += len(piece)
        if length >= width:
            yield '"' + "".join(line) + '"'
            line, length = [], 0
    if line or not data:
        yield '"' + "".join(line) + '"'


def c_string(text):
    return '"' + "".join(c if 32 <= ord(c) < 127 and c not in '\\"?' else "\\%03o" % ord(c) for c in text) + '"'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kind", choices=["gzip", "plain"], required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--function", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--add", action="append", default=[], metavar="NAME=PATH")
    args = parser.parse_args()

    files = collect(args.root, args.kind)
    for extra in args.add:
        name, _, path = extra.partition("=")
        if not name or not path:
            sys.exit(f"gen_web_store: --add {extra}: expected NAME=PATH")
        if any(f[0] == name for f in files):
            sys.exit(f"gen_web_store: {name} is in the folder and added too")
        files.append((name, path))
    files.sort(key=lambda f: f[0].encode("utf-8"))

    entries = []
    block = bytearray()
    for relative, path in files:
        with open(path, "rb") as f:
            data = f.read()
        if args.kind == "gzip":
            data = gzip_member(os.path.basename(relative), data)
            relative += ".gz"
        entries.append((relative, len(block), len(data)))
        block += data
    if len(block) >= 1 << 32:
        sys.exit("gen_web_store: the store exceeds 4 GiB")

    out = []
    out.append("// Made by scripts/gen_web_store.py from the asset folder; do not edit.")
    out.append('#include "web/FileStore.h"')
    out.append("")
    out.append("namespace web {")
    out.append("namespace {")
    out.append("")
    out.append(f"constexpr char kBlock[{len(block) + 1}] =")
    out.extend("    " + line for line in literal_lines(bytes(block)))
    out[-1] += ";"
    out.append("")
    out.append(f"constexpr StoredFile kFiles[{max(len(entries), 1)}] = {{")
    for name, offset, length in entries:
        out.append(f"    {{{c_string(name)}, {offset}u, {length}u}},")
    if not entries:
        out.append('    {"", 0u, 0u},')
    out.append("};")
    out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append(f"const FileStore& {args.function}() {{")
    out.append(f"  static const FileStore store{{kFiles, {len(entries)}, reinterpret_cast<const uint8_t*>(kBlock)}};")
    out.append("  return store;")
    out.append("}")
    out.append("")
    out.append("}  // namespace web")
    text = "\n".join(out) + "\n"

    # Rewritten only when it changes, so a re-run does not rebuild the unit.
    try:
        with open(args.output, "r", encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
