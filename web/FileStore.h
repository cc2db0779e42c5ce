#pragma once
// The files built into the program for the two browser interfaces.
//
// A store is constant data made at build time from a folder of web/assets/
// by scripts/gen_web_store.py: a table of names with offsets and lengths, and
// one block holding the files back to back in table order.
//   - the newer interface's store (web/assets/modern/): every file gzip
//     compressed (one RFC 1952 member, maximum compression, no time stamp, so
//     a rebuild gives the same bytes), named by its path below the folder
//     with ".gz" added ("css/styles.css.gz");
//   - the classic interface's store (web/assets/classic/): the files as
//     they are, named without any folder part ("varkel.js").
// Names are compared whole and with letter case.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace web {

struct StoredFile {
  const char* name;
  uint32_t offset;
  uint32_t length;
};

struct FileStore {
  const StoredFile* files;
  size_t count;
  const uint8_t* block;

  // The first entry of exactly that name; null when there is none.
  const StoredFile* Find(std::string_view name) const {
    for (size_t i = 0; i < count; ++i)
      if (name == files[i].name) return &files[i];
    return nullptr;
  }
  const uint8_t* Data(const StoredFile& file) const { return block + file.offset; }
};

// The stores of this build.
const FileStore& BuiltInGzipStore();
const FileStore& BuiltInClassicStore();

}  // namespace web
