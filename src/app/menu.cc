#include "app/menu.h"

#include <array>

#include "commands/commands.h"
#include "console/console.h"
#include "screens/menu_screen.h"
#include "screens/notice.h"

namespace {

// '2' only changes the setting; the loop shows it as for a command whose
// screen is to stay.
outcome cmd_toggle_pausing(run_context& run) {
  run.pausing = !run.pausing;
  outcome o;
  o.keep_screen = true;
  return o;
}

// C with the speller "NOS" (exactly) is not there at all.
bool speller_configured(const run_context& run) { return run.config.speller_path != "NOS"; }

// U with nothing to undo is not there at all, as an unknown key.
bool undo_available(const run_context& run) {
  return run.undo.has_value() || !run.kept_copy.empty();
}

struct menu_entry {
  char key;  // upper case for letters; lower case is the same entry
  outcome (*command)(run_context&);
  bool (*available)(const run_context&) = nullptr;
};

constexpr std::array<menu_entry, 13> menu_table{{
    {'1', cmd_clearsign},
    {'2', cmd_toggle_pausing},
    {'A', cmd_add_key},
    {'C', cmd_check_spelling, speller_configured},
    {'D', cmd_decrypt_reply},
    {'E', cmd_encrypt},
    {'K', cmd_kill_message},
    {'L', cmd_list_keys},
    {'M', cmd_edit_message},
    {'P', cmd_post_key},
    {'Q', cmd_quit_save},
    {'S', cmd_sign_encrypt},
    {'U', cmd_undo, undo_available},  // not on the panel: the result lines announce it
}};

const menu_entry* entry_for(int key, const run_context& run) {
  if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
  for (const menu_entry& entry : menu_table) {
    if (entry.key != key) continue;
    if (entry.available && !entry.available(run)) return nullptr;
    return &entry;
  }
  return nullptr;
}

result_tone tone_of(outcome::kind what) {
  switch (what) {
    case outcome::kind::success: return result_tone::success;
    case outcome::kind::warning: return result_tone::warning;
    case outcome::kind::failure:
    case outcome::kind::alarm: return result_tone::failure;
    case outcome::kind::nothing: break;
  }
  return result_tone::none;
}

// The one place that draws the menu: after start-up and after each
// command. A failure or warning the user has not read yet stops until a
// key, over what PGP left; then the menu. False when the outcome ends the
// run: nothing is drawn then.
bool show_outcome(const outcome& result, const run_context& run) {
  if (result.ends_run) return false;
  const bool unseen = !result.seen && !result.line.empty() &&
                      (result.what == outcome::kind::failure ||
                       result.what == outcome::kind::warning ||
                       result.what == outcome::kind::alarm);
  if (unseen) show_notice(result.line, true);
  const result_tone tone = tone_of(result.what);
  if (result.keep_screen) {
    // The panel goes over the last screen; a line already read or needing
    // no stop goes below it, with no pause.
    if (!result.line.empty())
      draw_menu(run.pausing, tone, result.line);
    else
      redraw_menu(run.pausing);
    return true;
  }
  // With pausing on, a success is held over PGP's output before it goes.
  if (run.pausing && !unseen && !result.seen) pause_for_key(23);
  clear_screen();
  draw_menu(run.pausing, tone, result.line);
  return true;
}

}  // namespace

void menu_loop(run_context& run, const outcome& first) {
  if (!show_outcome(first, run)) return;
  for (;;) {
    const int key = read_key();
    if (key == 0) {
      // At the end of the input nobody can answer the question: it would
      // be asked for ever.
      if (input_ended() || may_leave_in_clear(run)) {
        // As Q leaves it: nothing of the menu under the shell's prompt.
        clear_screen();
        return;
      }
      outcome stayed;
      stayed.seen = true;  // the answer was the key: no pause before the menu
      show_outcome(stayed, run);
      continue;
    }
    const menu_entry* entry = entry_for(key, run);
    if (!entry) continue;  // not in the table: nothing is drawn
    if (!show_outcome(entry->command(run), run)) return;
  }
}
