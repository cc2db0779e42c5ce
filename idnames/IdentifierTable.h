#pragma once
// The identifier rows behind ParamIdName (IdentifierTable.cpp), sorted by id.
#include <cstddef>
#include <cstdint>

struct IdentifierRow {
  int32_t id;
  const char* name;
};

extern const IdentifierRow IdentifierRows[];
extern const std::size_t IdentifierRowCount;
