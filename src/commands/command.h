// What every menu command is given and what it gives back.
#pragma once

#include <optional>
#include <string>

#include "config/config.h"

// What U puts back: the message as it was before the last E, S or 1, kept
// in memory only, with what that command left, so that U never puts it
// back over a change made since (by another program, or another SEALKIT).
struct undo_copy {
  char command = 0;     // 'E', 'S' or '1'
  std::string before;   // the message before the command
  std::string after;    // the message as the command left it
  int mode = -1;        // the message's mode before
  bool held_decrypted_text = false;  // run_context's two flags before
  bool last_protection_failed = false;
};

// One value for the run: the configured paths, the message path as the mail
// reader gave it, and the pausing setting. The menu loop owns it.
struct run_context {
  PathConfig config;          // as the programs get them: expanded
  PathConfig written;         // as the file holds them, for the notices
  std::string config_file;    // the file they were read from
  std::string message_path;
  bool pausing = false;
  // The message holds text that D decrypted, and no E or S has succeeded
  // since: Q and key 0 ask before it goes out in clear.
  bool holds_decrypted_text = false;
  // The last E or S failed: Q and key 0 ask too.
  bool last_protection_failed = false;
  // The last E, S or 1, until another change to the message.
  std::optional<undo_copy> undo;
  // A copy an ended run made before a command, kept because the message
  // differs from it: U puts it back; it is wiped when this run ends.
  std::string kept_copy;
};

// What a command did, for the menu loop to show. Commands never draw the
// menu: they say what happened and the loop shows it.
struct outcome {
  enum class kind {
    nothing,  // nothing to report (M and C that ran, an aborted P)
    success,  // what was done, claiming no more than the command can prove
    warning,  // done, with something the user must know
    alarm,    // done, but what came of it must not be trusted (a BAD signature)
    failure,  // what was not done, and why
  };
  kind what = kind::nothing;
  std::string line;          // one line without line end: what, or why not
  bool seen = false;         // the command showed the line itself and had a key
  bool keep_screen = false;  // the menu goes over what is on the screen now
  bool ends_run = false;     // the program ends now (K and Q done)
};

inline outcome success(std::string line) { return {outcome::kind::success, std::move(line)}; }
inline outcome warning(std::string line) { return {outcome::kind::warning, std::move(line)}; }
inline outcome failure(std::string line) { return {outcome::kind::failure, std::move(line)}; }
inline outcome alarm(std::string line) { return {outcome::kind::alarm, std::move(line)}; }
