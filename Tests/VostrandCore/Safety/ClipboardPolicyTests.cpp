#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "VostrandCore/Safety/ClipboardPolicy.h"

using namespace vostrand;

namespace {

// Stands in for the desktop clipboard, whose adapter lives in the application.
// Every write raises the change count, as the real one does.
class FakePasteboard final : public Pasteboard {
 public:
  std::int64_t changeCount() const override { return count; }
  std::optional<std::string> string() const override {
    ++reads;
    return text;
  }
  void clearContents() override {
    text.reset();
    ++count;
    ++clears;
  }

  std::int64_t copy(std::optional<std::string> value) {
    text = std::move(value);
    return ++count;
  }

  std::int64_t count = 41;
  std::optional<std::string> text;
  mutable int reads = 0;
  int clears = 0;
};

}  // namespace

TEST(ClipboardPolicy, ClearsOnlyOurOwnUntouchedCopy) {
  struct Row {
    const char* what;
    std::optional<std::string> laterCopy;  // copied by anyone after our copy; none: nothing copied
    bool copyHappens;
    const char* value;  // what clearIfUnchanged is asked to clear
    bool cleared;
  };
  const Row rows[] = {
      {"untouched", std::nullopt, false, "123456", true},
      {"same text copied again", "123456", true, "123456", false},
      {"other text copied", "hello", true, "123456", false},
      {"non-text copied", std::nullopt, true, "123456", false},
      {"asked about other text", std::nullopt, false, "654321", false},
      {"asked about a prefix", std::nullopt, false, "12345", false},
      {"asked about a padded text", std::nullopt, false, "123456 ", false},
      {"asked about empty text", std::nullopt, false, "", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    FakePasteboard board;
    const std::int64_t changeCount = board.copy("123456");
    if (row.copyHappens) board.copy(row.laterCopy);
    const std::optional<std::string> before = board.text;

    EXPECT_EQ(ClipboardPolicy::clearIfUnchanged(board, changeCount, row.value), row.cleared);
    EXPECT_EQ(board.clears, row.cleared ? 1 : 0);
    EXPECT_EQ(board.text, row.cleared ? std::nullopt : before);
    // After a newer copy the pasteboard's contents are not even read.
    if (row.copyHappens) {
      EXPECT_EQ(board.reads, 0);
    }
  }
}

TEST(ClipboardPolicy, UnchangedCountWithoutTextClearsNothing) {
  FakePasteboard board;
  board.text.reset();  // holds something other than plain text, count as recorded
  EXPECT_FALSE(ClipboardPolicy::clearIfUnchanged(board, board.count, ""));
  EXPECT_EQ(board.clears, 0);

  board.text = "";  // an empty plain text is still text
  EXPECT_TRUE(ClipboardPolicy::clearIfUnchanged(board, board.count, ""));
}

TEST(ClipboardPolicy, SecondCallAfterClearingDoesNothing) {
  FakePasteboard board;
  const std::int64_t changeCount = board.copy("87654321");
  EXPECT_TRUE(ClipboardPolicy::clearIfUnchanged(board, changeCount, "87654321"));
  EXPECT_FALSE(ClipboardPolicy::clearIfUnchanged(board, changeCount, "87654321"));
  EXPECT_EQ(board.clears, 1);
}
