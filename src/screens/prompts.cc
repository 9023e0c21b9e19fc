/*
 * Writes the questions with put and reads the answers to those that are settled here. The user ID
 * questions share read_user_id, which is handed the prompt they have just shown so that it can
 * repeat it after a refusal. The two list prompts read nothing and only paint row 20 and flush.
 */
#include "screens/prompts.h"

#include "console/console.h"
#include "platform/terminal.h"

namespace {

constexpr int ctrl_c = 3;

// Room enough to tell a line that is too long from one that fits.
constexpr std::size_t typed_capacity = 4096;

// Reads the line after prompt (already shown); a line that is too long is
// refused and prompt shown again below the refusal.
std::optional<std::string> read_user_id(const char* prompt) {
  for (;;) {
    std::string user_id;
    {
      // The guard covers one read, and interrupted() is asked while it still exists; a line given
      // up with Ctrl-C is dropped before its length counts.
      const interrupt_cancels ctrl_c_cancels;
      read_line(user_id, typed_capacity);
      if (ctrl_c_cancels.interrupted()) return std::nullopt;
    }
    // 79 characters pass and 80 do not; an empty line comes back as an empty string, distinct from
    // the nullopt of a cancel.
    if (user_id.size() <= user_id_limit) return user_id;
    put("\n");
    put(user_id_too_long);
    put("\n");
    put(prompt);
  }
}

}  // namespace

std::optional<std::string> ask_recipients() {
  put("Enter the USER ID for the Recipients' or Recipient\n");
  put("USER ID:");
  return read_user_id("USER ID:");
}

std::optional<std::string> ask_export_user_id() {
  put("Enter USER ID.  One word Only.  (If you need to enter more than\n");
  put("one word press Enter.  Then enter USER ID at the PGP prompt. \n");
  put("When PGP prompts you for a file name Enter   TMPRING.)\n\n");
  put("USER ID:>");
  return read_user_id("USER ID:>");
}

bool ask_post_confirm() {
  put("Post Public Key?\n");
  put("[A] to Abort any other key to Post Public Key");
  const int key = read_key();
  return key != 'A' && key != 'a' && key != ctrl_c;
}

std::optional<std::string> ask_list_user_id() {
  put("\033[20H" + std::string(80, ' '));
  put("\nEnter USER ID.  One word Only.  (If you need to enter more than\n");
  put("one word press Enter.  Then enter USER ID at the PGP prompt.)\n");
  put("USER ID:>");
  return read_user_id("USER ID:>");
}

void show_page_prompt() {
  // 5;33 makes a key letter blink in yellow; the 0 in the 0;1 behind it stops the blinking for the
  // rest of the word, and the 1 keeps it bold.
  put("\033[20H\033[0;1;5;33mC\033[0;1montinue Listing\033[32m\xF0\033[5;33mD\033[0;1misable a key "
      "\033[36mor \033[37mRevoke your own key\033[32m\xF0\033[5;33mR\033[0;1memove a key\033[32m"
      "\xF0\033[5;33mQ\033[0;1muit to Main");
  flush_output();
}

void show_end_prompt() {
  // 20H lands in column 1 and 8C moves eight to the right without erasing the cells it passes.
  put("\033[20H\033[8C\033[0;1;5;33mD\033[0;1misable a key \033[36mor \033[37mRevoke your own "
      "key\033[32m\xF0\033[5;33mR\033[0;1memove a key\033[32m\xF0\033[5;33mQ\033[0;1muit to Main");
  flush_output();
}
