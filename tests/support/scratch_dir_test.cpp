/*
 * Checks that bytes survive a round trip, that teardown removes a tree whose permissions were cut,
 * and that escaped text is exact.
 */
#include "tests/support/scratch_dir.h"

#include <gtest/gtest.h>

#include "tests/support/escape_bytes.h"

namespace bootduet::test_support {
namespace {

namespace fs = std::filesystem;

TEST(ScratchDir, WritesAndReadsExactBytesAndCleansUp) {
  fs::path root;
  {
    ScratchDir tree;
    root = tree.root();
    // The explicit length 7 keeps the NUL, where a plain C string would end after one byte.
    const std::string bytes("a\0b\r\n\x1a\xff", 7);
    tree.write("dir/FILE.TXT", bytes);
    EXPECT_EQ(tree.read("dir/FILE.TXT"), bytes);
    EXPECT_FALSE(tree.read("missing").has_value());
    tree.write("dir/b", "");
    tree.make_directory("dir/a/deeper");
    EXPECT_EQ(tree.listing("dir"), "FILE.TXT a b");
    // Taken away as tests do: none of it may keep the tree alive.
    fs::permissions(tree.path("dir/FILE.TXT"), fs::perms::owner_read);
    fs::permissions(tree.path("dir/a"), fs::perms::none);
    fs::permissions(tree.path("dir"), fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(root, fs::perms::owner_exec);
  }
  // The inner block has ended, so the destructor has already run; root is a copy that outlives it.
  EXPECT_FALSE(fs::exists(root));
}

TEST(ScratchDir, WritingWhereNoFileCanBeThrows) {
  ScratchDir tree;
  tree.make_directory("taken");
  // A directory already holds this name, so opening it for writing fails.
  EXPECT_THROW(write_bytes(tree.path("taken"), "x"), std::runtime_error);
}

TEST(EscapeBytes, ShowsControlAndHighBytes) {
  EXPECT_EQ(escape_bytes(std::string("A\r\n\"\\\0\xff", 7)), R"("A\r\n\"\\\x00\xFF")");
  EXPECT_EQ(escape_bytes(std::nullopt), "(no file)");
}

}  // namespace
}  // namespace bootduet::test_support
