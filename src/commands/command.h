// What every menu command is given and what it gives back.
#pragma once

#include <string>

#include "config/config.h"

// One value for the run: the configured paths, the message path as the mail
// reader gave it, and the pausing setting. The menu loop owns it.
struct run_context {
  PathConfig config;
  std::string message_path;
  bool pausing = false;
  bool holds_decrypted_text = false;  // D put a decrypted text into the message
};

// What a command did, for the menu loop to show. Commands never draw the
// menu: they say what happened and the loop shows it.
struct outcome {
  enum class kind {
    nothing,  // nothing to report (M and C that ran, an aborted P)
    success,  // what was done, claiming no more than the command can prove
    warning,  // done, with something the user must know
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
