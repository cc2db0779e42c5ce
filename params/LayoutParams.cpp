/*
 * Constructs the page elements that have no value and supplies the label texts of PHr and PBr.
 * Each element hands its kind and labels to Param, and label texts are written to the asking
 * client's slot. PSubLevel and PCopy also keep write access per client, which UpdateClientAccess
 * refreshes through the common UpdateAccess.
 */
#include "params/LayoutParams.h"

#include <fmt/format.h>

#include <algorithm>

PSubLevel::PSubLevel(ParamOwner* model, ClientTextArea& scratch, int32_t id, int32_t level, const char* message,
                     const ParamNames& sectionNames, const ParamLabels& labels)
    : Param(model, scratch, id, kKindSubLevel, labels), message_(message), sectionNames_(sectionNames), level_(level) {}

void PSubLevel::UpdateClientAccess(int32_t requiredLevel, int32_t level, int32_t rightsMask, ClientRights viewRights,
                                   ClientRights editRights) {
  // The final argument is false here but true in PCopy; likewise this class answers IsWritableBy
  // from Right(), where PCopy uses Allows().
  UpdateAccess(access_, requiredLevel, level, rightsMask, viewRights, editRights, false);
}

PHr::PHr(ParamOwner* model, ClientTextArea& scratch, int32_t id, const char* caption, int32_t columnCount)
    : Param(model, scratch, id, kKindHr, ParamLabels(caption)), columnCount_(columnCount) {}

const char* PHr::GetLabelText(int32_t client, int32_t n) {
  char* slot = ClientSlot(client);
  if (!slot || n < 0 || n >= labels_.count) return nullptr;
  const auto r = fmt::format_to_n(slot, ClientTextArea::kLabelRoom - 1, "{}|", static_cast<const char*>(labels_.text[n]));
  // r.size is the length before truncation, so it is capped; a caption that fills the room loses
  // its bar.
  slot[std::min(r.size, ClientTextArea::kLabelRoom - 1)] = '\0';
  return slot;
}

PBr::PBr(ParamOwner* model, ClientTextArea& scratch, bool jumpToNewLine, bool startColumns, int32_t columnCount)
    : Param(model, scratch, kNoParamId, kKindBr, ParamLabels("|")),
      jumpToNewLine_(jumpToNewLine),
      startColumns_(startColumns),
      columnCount_(columnCount) {}

const char* PBr::GetLabelText(int32_t client, int32_t n) {
  char* slot = ClientSlot(client);
  if (!slot || n < 0 || n >= labels_.count) return nullptr;
  // An empty text, not null: null is the answer for a client without a slot or a label index out
  // of range.
  slot[0] = '\0';
  return slot;
}

PCopy::PCopy(ParamOwner* model, ClientTextArea& scratch, int32_t id)
    : Param(model, scratch, id, kKindCopy, ParamLabels("|")) {
  SetBoxSize(-1, -1);
}

void PCopy::UpdateClientAccess(int32_t requiredLevel, int32_t level, int32_t rightsMask, ClientRights viewRights,
                               ClientRights editRights) {
  UpdateAccess(access_, requiredLevel, level, rightsMask, viewRights, editRights, true);
}

