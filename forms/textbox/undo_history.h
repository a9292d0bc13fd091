// The text box's undo list: each entry turns the text back by replacing what an edit inserted
// with what it removed. A run of typing grows one entry, so one undo takes it all back.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

namespace bootduet::forms {

struct EditRecord {
  std::size_t pos = 0;
  std::string removed;
  std::string inserted;
  std::size_t cursor_before = 0;
  std::size_t anchor_before = 0;
  bool typing = false;  // typed bytes, which later typing at its end may join
};

class UndoHistory {
 public:
  // Older edits are forgotten beyond this many; each holds only the bytes it changed.
  static constexpr std::size_t kLevels = 100;

  void push(EditRecord record) {
    records_.push_back(std::move(record));
    if (records_.size() > kLevels) {
      records_.pop_front();
    }
  }
  EditRecord* last() { return records_.empty() ? nullptr : &records_.back(); }
  std::optional<EditRecord> pop() {
    if (records_.empty()) {
      return std::nullopt;
    }
    EditRecord record = std::move(records_.back());
    records_.pop_back();
    return record;
  }
  void clear() { records_.clear(); }
  std::size_t size() const { return records_.size(); }

 private:
  std::deque<EditRecord> records_;
};

}  // namespace bootduet::forms
