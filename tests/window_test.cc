// The window's size: the screens need 80x25, a smaller window is told so in
// one line, and a window that changes size while a screen shows gets that
// screen painted again.
#include <string>

#include "harness/sealkit_steps.h"
#include "harness/screen_session.h"

namespace {

// True when row 1 holds exactly text and every other row is blank.
testing::AssertionResult only_line(const screen_session& s, const std::string& text) {
  std::string row1 = text;
  row1.resize(screen_session::cols, ' ');
  if (s.row_text(1) != row1) return testing::AssertionFailure() << "row 1 is not the line\n" << s.dump();
  for (int row = 2; row <= screen_session::rows; ++row)
    if (s.row_text(row) != std::string(screen_session::cols, ' '))
      return testing::AssertionFailure() << "row " << row << " is not blank\n" << s.dump();
  return testing::AssertionSuccess();
}

TEST(Window, SmallerThan80x25ShowsOneLineUntilItGrows) {
  const std::string line = "SEALKIT needs a window of 80x25; this one is 60x20.";
  screen_session s;
  write_standard_folder(s);
  s.set_window_size(20, 60);
  s.start({"msg.txt"});
  ASSERT_TRUE(s.wait_for_text(line));
  ASSERT_TRUE(s.wait_for_key_read());
  EXPECT_TRUE(only_line(s, line));

  // A key typed blind does nothing: no editor, no menu.
  s.type("n");
  ASSERT_TRUE(s.wait_for_key_read());
  EXPECT_TRUE(only_line(s, line));
  EXPECT_TRUE(s.double_calls("editor").empty());

  // Grown to the size the screens need: the question as it was drawn.
  const std::size_t mark = s.output_size();
  s.set_window_size(25, 80);
  ASSERT_TRUE(s.wait_for_text(confirm_text));
  ASSERT_TRUE(s.wait_for_key_read());
  EXPECT_EQ(s.output_since(mark).find("SEALKIT needs"), std::string::npos);
  EXPECT_EQ(s.glyph(10, 26), "┌");
  EXPECT_EQ(s.glyph(12, 52), "┘");
  EXPECT_EQ(s.row_text(1), std::string(80, ' '));
  EXPECT_EQ(s.cursor_row(), 21);

  // And the run goes on from there.
  s.type("y");
  ASSERT_TRUE(s.wait_for_output(menu_status_off, mark));
  ASSERT_TRUE(s.wait_for_key_read());
  s.type(std::string("\0", 1));
  EXPECT_EQ(s.wait_exit(), exited_with(0));
  EXPECT_TRUE(s.double_calls("editor").empty());
  EXPECT_TRUE(s.terminal_as_found());
}

TEST(Window, ResizeWhileTheMenuShowsPaintsItAgain) {
  screen_session s;
  write_standard_folder(s);
  ASSERT_TRUE(enter_menu(s));
  const std::string menu = s.dump();

  // Larger: the same menu again, from a cleared screen.
  std::size_t mark = s.output_size();
  s.set_window_size(30, 100);
  ASSERT_TRUE(s.wait_for_output(menu_status_off, mark));
  ASSERT_TRUE(s.wait_for_key_read());
  EXPECT_EQ(s.output_since(mark).rfind(clear_screen_text, 0), 0u);
  EXPECT_EQ(s.dump(), menu);

  // One row short: the line; back to 80x25: the menu once more.
  s.set_window_size(24, 80);
  ASSERT_TRUE(s.wait_for_text("SEALKIT needs a window of 80x25; this one is 80x24."));
  ASSERT_TRUE(s.wait_for_key_read());
  mark = s.output_size();
  s.set_window_size(25, 80);
  ASSERT_TRUE(s.wait_for_output(menu_status_off, mark));
  ASSERT_TRUE(s.wait_for_key_read());
  EXPECT_EQ(s.dump(), menu);

  // The menu still takes its keys.
  ASSERT_TRUE(type_to_menu(s, "m"));
  EXPECT_EQ(s.double_calls("editor"), (calls{{"msg.txt"}}));
  s.type(std::string("\0", 1));
  EXPECT_EQ(s.wait_exit(), exited_with(0));
  EXPECT_TRUE(s.terminal_as_found());
}

}  // namespace
