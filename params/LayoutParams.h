#pragma once
// Layout elements without a value, which structure the pages the web
// interface builds from the tree (walked in build order):
// - PSubLevel: the header of a page or sub-page with its nesting level; a
//   page runs to the next PSubLevel of the same or a smaller level.
// - PHr: a section heading inside a page, laid out in columns.
// - PBr: a line or column break (no id).
// - PCopy: a placeholder showing the widget of the parameter whose id it
//   carries (never entered in the tree's id table).
#include <cstdint>

#include "params/Param.h"

class PSubLevel : public Param {
 public:
  // `message` is kept by pointer and must outlive the element.
  PSubLevel(ParamOwner* model, ClientTextArea& scratch, int32_t id, int32_t level, const char* message,
            const ParamNames& sectionNames, const ParamLabels& labels);

  void UpdateClientAccess(int32_t requiredLevel, int32_t level, int32_t rightsMask, ClientRights viewRights,
                          ClientRights editRights) override;
  bool IsWritableBy(int32_t client) const override { return access_.Right(client); }
  Param& MarkWriteAccessChanged(int32_t client) override {
    MarkWriteAccess(access_, client);
    return *this;
  }
  const ParamNames* GetSectionNames() const override { return &sectionNames_; }
  bool IsDefault() const override { return true; }

  int32_t level() const { return level_; }
  bool hasMessage() const { return message_ != nullptr; }
  const char* message() const { return message_; }

 private:
  const char* message_;
  ParamNames sectionNames_;
  int32_t level_;
  WriteAccess access_;
};

class PHr : public Param {
 public:
  // `caption` is the heading's one label.
  PHr(ParamOwner* model, ClientTextArea& scratch, int32_t id, const char* caption, int32_t columnCount);

  // The caption followed by one vertical bar.
  const char* GetLabelText(int32_t client, int32_t n) override;
  bool IsDefault() const override { return true; }

  bool foldable() const { return foldable_; }
  int32_t columnCount() const { return columnCount_; }

 private:
  bool foldable_ = true;
  int32_t columnCount_;
};

class PBr : public Param {
 public:
  PBr(ParamOwner* model, ClientTextArea& scratch, bool jumpToNewLine, bool startColumns, int32_t columnCount);

  // The empty text.
  const char* GetLabelText(int32_t client, int32_t n) override;

  bool jumpToNewLine() const { return jumpToNewLine_; }
  bool startColumns() const { return startColumns_; }
  int32_t columnCount() const { return columnCount_; }

 private:
  bool jumpToNewLine_;
  bool startColumns_;
  int32_t columnCount_;
};

class PCopy : public Param {
 public:
  // `id` is the id of the parameter shown in its place.
  PCopy(ParamOwner* model, ClientTextArea& scratch, int32_t id);

  void UpdateClientAccess(int32_t requiredLevel, int32_t level, int32_t rightsMask, ClientRights viewRights,
                          ClientRights editRights) override;
  bool IsWritableBy(int32_t client) const override { return access_.Allows(client); }
  // Marks only the any-client entry.
  Param& SetWritable(bool on) override { return SwitchWriting(access_, on, kAnyClient); }
  Param& MarkWriteAccessChanged(int32_t client) override {
    MarkWriteAccess(access_, client);
    return *this;
  }
  bool TakeWriteAccessChanged(int32_t client) override { return access_.changed().Take(client); }

 private:
  WriteAccess access_;
};
