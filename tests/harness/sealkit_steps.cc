/*
 * Drives the program through a screen_session: fills its folder, reaches the main menu, types keys
 * there and checks what comes back. A step that expects fresh output searches only from a mark in
 * the output, so that an earlier menu or notice cannot satisfy the wait. The steps that end in the
 * menu or at a notice also wait for the program to read a key, so the next step may type at once.
 * The first failing wait ends a step and is handed back unchanged.
 */
#include "harness/sealkit_steps.h"

void write_standard_folder(screen_session& s) {
  std::string editor = s.make_double("editor");
  std::string speller = s.make_double("speller");
  std::string pgp = s.make_double("pgp");
  s.write_config(editor, speller, pgp, "pubring.pgp");
  s.write_file(standard_message_name, standard_message_text);
}

testing::AssertionResult enter_menu(screen_session& s, const std::vector<std::string>& args) {
  s.start(args);
  if (auto asked = s.wait_for_text(confirm_text); !asked) return asked;
  // The question can be on the screen before the program reads the keyboard, so both are awaited
  // before the answer is typed.
  if (auto waiting = s.wait_for_key_read(); !waiting) return waiting;
  return type_to_menu(s, "y");
}

testing::AssertionResult leave_menu(screen_session& s) {
  s.type(key_code_0);
  const program_end end = s.wait_exit();
  if (end != exited_with(0)) return testing::AssertionFailure() << "the program ended: " << end;
  return s.terminal_as_found();
}

testing::AssertionResult type_to_menu(screen_session& s, std::string_view keys) {
  // Taken before typing: a mark taken afterwards could lie behind the redraw, and the wait would
  // miss it.
  std::size_t mark = s.output_size();
  s.type(keys);
  if (auto drawn = s.wait_for_output(menu_status_off, mark); !drawn) return drawn;
  return s.wait_for_key_read();
}

namespace {

// Turns "cannot \r\nread" into "cannot read". A run at either end also becomes one blank and is
// not dropped; tabs and escape sequences stay as they are.
std::string one_blank_between_words(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\r' || c == '\n';
    if (!blank)
      out += c;
    else if (out.empty() || out.back() != ' ')
      out += ' ';
  }
  return out;
}

}  // namespace

testing::AssertionResult wait_for_notice(screen_session& s, std::string_view text,
                                         std::size_t mark) {
  if (auto shown = s.wait_for_output(notice_end, mark); !shown) return shown;
  const std::string seen = s.output_since(mark);
  if (one_blank_between_words(seen).find(one_blank_between_words(text)) == std::string::npos)
    return testing::AssertionFailure()
           << "the notice does not say \"" << text << "\"; the output was "
           << testing::PrintToString(seen) << "\n" << s.dump();
  return s.wait_for_key_read();
}

testing::AssertionResult notice_then_menu(screen_session& s, std::string_view text,
                                          std::size_t mark, bool pausing) {
  if (auto shown = wait_for_notice(s, text, mark); !shown) return shown;
  // A second mark, behind the notice: counting from the caller's mark, a status written before the
  // key could pass for the redraw.
  const std::size_t after = s.output_size();
  s.type(" ");
  if (auto drawn = s.wait_for_output(pausing ? menu_status_on : menu_status_off, after); !drawn)
    return drawn;
  return s.wait_for_key_read();
}

std::string result_line(const screen_session& s) {
  auto trimmed = [](std::string row) {
    const std::size_t end = row.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : row.substr(0, end + 1);
  };
  const std::string more = trimmed(s.row_text(24));
  return trimmed(s.row_text(23)) + (more.empty() ? "" : " " + more);
}

// Tests search the screen for this sentence, so its wording must stay equal to the program's own.
std::string not_started(std::string_view role, std::string_view written, int line,
                        std::string_view why) {
  return std::string(role) + " \"" + std::string(written) + "\" (line " + std::to_string(line) +
         " of ~/sealkit.cfg) could not be started: " + std::string(why) + ".";
}
