/*
 * Checks the line index, the tab column functions, the text model's cursor column and the line
 * break conversion. Fixed tables pin down exact offsets and widths. The random tests compare a
 * result kept up step by step with a simple one: an updated index with a fresh rebuild, a cursor
 * column with a walk from the line's start. Their state carries over between steps, so a mismatch
 * may stem from an earlier edit.
 */
#include "forms/textbox/line_index.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "forms/textbox/text_model.h"

namespace bootduet::forms {
namespace {

using namespace std::string_literals;

TEST(LineIndex, OnlyCrLfPairsBreakLines) {
  struct Case {
    std::string text;
    std::vector<std::size_t> starts;
    int longest;
  };
  const std::vector<Case> cases = {
      {"", {0}, 0},
      {"abc", {0}, 3},
      {"abc\r\n", {0, 5}, 3},
      {"\r\n\r\n", {0, 2, 4}, 0},
      {"a\rb\nc", {0}, 5},
      {"\r\r\n\n", {0, 3}, 1},
      {"\n\r", {0}, 2},
      {"x\r\n\tab\r\nabcdefghijk", {0, 3, 8}, 11},
      {"\t\t\r\nab", {0, 4}, 16},
      {"a\x00\x1a\r\n"s, {0, 5}, 3},
  };
  for (const Case& c : cases) {
    LineIndex index;
    index.rebuild(c.text);
    ASSERT_EQ(index.count(), c.starts.size()) << c.text;
    for (std::size_t i = 0; i < c.starts.size(); ++i) {
      EXPECT_EQ(index.start(i), c.starts[i]) << c.text << " line " << i;
      EXPECT_EQ(index.line_of(c.starts[i]), i) << c.text;
    }
    EXPECT_EQ(index.end(c.starts.size() - 1), c.text.size()) << c.text;
    EXPECT_EQ(index.longest_width(), c.longest) << c.text;
  }
}

// Random edits over bytes that make and break line breaks at the edit's edges: the updated
// index must always equal one built from scratch.
TEST(LineIndex, UpdateAfterAnEditMatchesARebuild) {
  // The fixed seed repeats the same edits on each run, so the step number in a failure leads back
  // to the same case.
  std::mt19937 random(1234);
  const std::string alphabet = "\r\n\tab";
  const auto random_bytes = [&](std::size_t n) {
    std::string bytes;
    for (std::size_t i = 0; i < n; ++i) {
      bytes.push_back(alphabet[random() % alphabet.size()]);
    }
    return bytes;
  };
  std::string text = random_bytes(40);
  LineIndex updated;
  updated.rebuild(text);
  for (int step = 0; step < 5000; ++step) {
    // The position may equal the text size, which appends; the removed count is then cut to the
    // bytes left.
    const std::size_t pos = random() % (text.size() + 1);
    const std::size_t removed = std::min<std::size_t>(random() % 4, text.size() - pos);
    const std::string inserted = random_bytes(random() % 4);
    text.replace(pos, removed, inserted);
    // The index scans the text as it stands after the edit, so the replace has to come first.
    updated.update(text, pos, removed, inserted.size());
    LineIndex fresh;
    fresh.rebuild(text);
    ASSERT_EQ(updated.count(), fresh.count()) << step;
    for (std::size_t i = 0; i < fresh.count(); ++i) {
      ASSERT_EQ(updated.start(i), fresh.start(i)) << step << " line " << i;
    }
    ASSERT_EQ(updated.end(fresh.count() - 1), text.size()) << step;
    ASSERT_EQ(updated.longest_width(), fresh.longest_width()) << step;
  }
}

TEST(LineIndex, ColumnsExpandTabsToMultiplesOfEight) {
  const std::string line = "ab\tc\t\tx";
  // The tab at column 2 jumps to 8, c moves on to 9, the next two tabs reach 16 and 24, and the
  // line ends at 25.
  const std::vector<int> columns = {0, 1, 2, 8, 9, 16, 24, 25};
  for (std::size_t i = 0; i <= line.size(); ++i) {
    EXPECT_EQ(column_of(line, i), columns[i]) << i;
  }
  // Columns 2 to 7 lie within the first tab and give its offset, 2; column 99 is past the end and
  // gives 7, the line's size.
  const std::vector<std::pair<int, std::size_t>> at = {{0, 0},  {2, 2},  {5, 2},  {7, 2},  {8, 3},
                                                       {15, 4}, {16, 5}, {24, 6}, {25, 7}, {99, 7}};
  for (const auto& [column, offset] : at) {
    EXPECT_EQ(offset_at_column(line, column), offset) << column;
  }
}

// The cursor's column is found without walking the line where it can be, and remembered
// where it cannot; either way it is the column a walk from the line's start gives, whatever
// moves and edits came before.
TEST(TextModelColumns, MatchAWalkFromTheLineStartAfterAnyMovesAndEdits) {
  std::mt19937 random(7);
  for (int round = 0; round < 100; ++round) {
    TextModel model;
    model.set_text("a\tbc\t\td\r\nplain line\r\n\t\r\n\r\nx\ty");
    for (int step = 0; step < 60; ++step) {
      switch (random() % 9) {
        case 0:
          model.left(false);
          break;
        case 1:
          model.right(false);
          break;
        case 2:
          model.vertical(random() % 2 ? 1 : -1, false);
          break;
        case 3:
          model.line_end(false);
          break;
        case 4:
          model.type(random() % 2 ? '\t' : 'q', false);
          break;
        case 5:
          model.erase_backward();
          break;
        case 6:
          model.undo();
          break;
        case 7:
          model.replace_selection("\r\n");
          break;
        default: {
          const std::size_t line = random() % model.lines().count();
          // A column up to 29 can lie past the line's end, where the cursor must land on the end
          // itself.
          const int column = static_cast<int>(random() % 30);
          model.move_to_point(line, column, false);
          ASSERT_EQ(model.cursor(),
                    model.lines().start(line) + offset_at_column(model.line_text(line), column));
        }
      }
      const std::size_t line = model.cursor_line();
      ASSERT_EQ(model.cursor_column(),
                column_of(model.line_text(line), model.cursor() - model.lines().start(line)))
          << "round " << round << " step " << step;
    }
  }
}

// A lone CR, a lone LF and a CR LF pair each count as one break, so LF CR makes two, and so does
// CR CR LF.
TEST(WithCrLfBreaks, EveryKindOfLineBreakBecomesCrLf) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"a\r\nb", "a\r\nb"},
      {"a\nb\n", "a\r\nb\r\n"},
      {"a\rb\r", "a\r\nb\r\n"},
      {"\n\r", "\r\n\r\n"},
      {"\r\r\n", "\r\n\r\n"},
      {"\t\x1a\x00"s, "\t\x1a\x00"s},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(with_crlf_breaks(in), out);
  }
}

}  // namespace
}  // namespace bootduet::forms
