// L: the keyring listed page by page, with disabling, revoking and removing.

#include <cerrno>
#include <cstring>
#include <string>

#include "commands/commands.h"
#include "commands/pgp_lines.h"
#include "commands/runner.h"
#include "control/console.h"
#include "control/start_up.h"
#include "platform/files.h"

namespace {

constexpr std::size_t chunk_chars = 79;
constexpr long long page_chunks = 18;

constexpr const char* page_prompt =
    "\033[20H\033[0;1;5;33mC\033[0;1montinue Listing\033[32m\xF0\033[5;33mD\033[0;1misable a key "
    "\033[36mor \033[37mRevoke your own key\033[32m\xF0\033[5;33mR\033[0;1memove a key\033[32m"
    "\xF0\033[5;33mQ\033[0;1muit to Main";
constexpr const char* end_prompt =
    "\033[20H\033[8C\033[0;1;5;33mD\033[0;1misable a key \033[36mor \033[37mRevoke your own "
    "key\033[32m\xF0\033[5;33mR\033[0;1memove a key\033[32m\xF0\033[5;33mQ\033[0;1muit to Main";

std::string reason() { return std::strerror(errno); }

// One line, then a key, so the notice is read before the screen is cleared.
void notice(const std::string& text) {
  put_raw(text + "  Press any key.");
  read_key();
}

// The list file is the system's own: it goes on every way out, and only
// once, so a later file of that name is never touched.
class list_file_guard {
 public:
  ~list_file_guard() { remove(); }
  void arm() { armed_ = true; }
  void remove() {
    if (armed_) remove_file(key_list_file);
    armed_ = false;
  }

 private:
  bool armed_ = false;
};

std::string user_id_entry() {
  put("\033[20H" + std::string(80, ' '));
  put("\nEnter USER ID.  One word Only.  (If you need to enter more than\n");
  put("one word press Enter.  Then enter USER ID at the PGP prompt.)\n");
  put("USER ID:>");
  std::string user_id;
  read_line(user_id, user_id_capacity);
  return user_id;
}

void run_pgp(const std::string& pgp_path, const arg_list& args) {
  if (run_program(pgp_path, args) == -1) report_spawn_error();
}

// The end prompt and what follows it: the list is already gone.
void end_of_list(const std::string& pgp_path, const std::string& keyring_path, int pausing) {
  put(end_prompt);
  switch (read_key()) {
    case 'R': case 'r':
      run_pgp(pgp_path, pgp_remove_key(user_id_entry(), keyring_path));
      break;
    case 'D': case 'd':
      run_pgp(pgp_path, pgp_disable_key_in(user_id_entry(), keyring_path));
      break;
    default:
      break;
  }
  clear_screen();
  redraw_menu(pausing);
}

// Shows the list 18 chunks a page, each chunk as PGP wrote it, reading one
// chunk at a time. Closes and deletes the list before it returns.
void browse_keys(unique_fd& list, list_file_guard& guard, const std::string& pgp_path,
                 const std::string& keyring_path, int pausing) {
  text_reader reader(list.get());
  std::string chunk;
  // Never reset after "any other key": it runs past 18 and the rest of the
  // list goes through without a pause.
  long long shown = 0;
  while (reader.read_chunk(chunk, chunk_chars)) {
    ++shown;
    put_raw(chunk);
    if (shown != page_chunks) continue;
    put(page_prompt);
    switch (read_key()) {
      case 'C': case 'c':
        clear_screen();
        shown = 0;
        break;
      case 'D': case 'd':
        run_pgp(pgp_path, pgp_disable_key(user_id_entry()));
        clear_screen();
        shown = 0;
        break;
      case 'R': case 'r':
        run_pgp(pgp_path, pgp_remove_key(user_id_entry(), keyring_path));
        clear_screen();
        shown = 0;
        break;
      case 'Q': case 'q':
        clear_screen();
        list.close();
        guard.remove();
        redraw_menu(pausing);
        return;
      default:
        clear_screen();
        break;
    }
  }
  const bool failed = reader.failed();
  const std::string why = reason();
  list.close();
  guard.remove();
  if (failed) {
    notice("\nCannot read " + std::string(key_list_file) + ": " + why + ".");
    clear_screen();
  }
  end_of_list(pgp_path, keyring_path, pausing);
}


}  // namespace

void cmd_list_keys(const std::string& pgp_path, std::string& keyring_path, int pausing) {
  clear_screen();
  for (char& c : keyring_path)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');

  list_file_guard guard;
  unique_fd out = create_work_file(key_list_file);
  if (!out) {
    notice("Cannot make " + std::string(key_list_file) + ": " + reason() + ".");
    clear_screen();
    end_of_list(pgp_path, keyring_path, pausing);
    return;
  }
  guard.arm();
  // Opened by name, so it must be the very file just made, not whatever
  // took its name since.
  unique_fd list = open_for_reading(key_list_file);
  if (list && !same_file(out.get(), list.get())) {
    list = unique_fd();
    errno = EEXIST;
  }
  if (!list) {
    notice("Cannot open " + std::string(key_list_file) + ": " + reason() + ".");
    out.close();
    guard.remove();
    clear_screen();
    end_of_list(pgp_path, keyring_path, pausing);
    return;
  }

  if (run_program_to(pgp_path, pgp_list_keys(keyring_path), out.get()) == -1)
    report_spawn_error();
  out.close();
  clear_screen();
  browse_keys(list, guard, pgp_path, keyring_path, pausing);
}
