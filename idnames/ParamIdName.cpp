/*
 * Finds an identifier's name by binary search, which relies on the rows being sorted by id.
 */
#include "idnames/ParamIdName.h"

#include <algorithm>

#include "idnames/IdentifierTable.h"

namespace {
constexpr char kUnknownId[] = "Unknown ID";
}  // namespace

const char* ParamIdName(int32_t id) {
  const IdentifierRow* end = IdentifierRows + IdentifierRowCount;
  const IdentifierRow* row =
      std::lower_bound(IdentifierRows, end, id, [](const IdentifierRow& r, int32_t wanted) { return r.id < wanted; });
  // The end test comes first: an id above all rows yields end.
  return row != end && row->id == id ? row->name : kUnknownId;
}

const char* PopupParamIdName(int32_t id) { return ParamIdName(id); }
