// What a sealkit-pgp command line asks for, as every command takes it:
// the action, PGP 2.6's option letters and settings, and the operands.
#pragma once

#include <optional>
#include <string>
#include <vector>

enum class pgp_action {
  usage,        // -h, or nothing to do
  protect,      // -e, -s and their combinations
  read_input,   // no action letter: decrypt, verify or take keys from a file
  wipe,         // -w
  key_add,      // -ka
  key_extract,  // -kx
  key_view,     // -kv
  key_disable,  // -kd
  key_remove,   // -kr
  key_sign,     // -ks
};

struct pgp_request {
  pgp_action action = pgp_action::usage;
  bool encrypt = false;   // -e
  bool sign = false;      // -s
  bool armour = false;    // -a or +armor
  bool text = false;      // -t or +textmode
  bool force = false;     // +force
  bool batch = false;     // +batchmode: never ask, take the default answer
  bool clearsig = true;   // +clearsig (PGP 2.6 shipped with it on)
  bool help = false;      // -h was given
  std::optional<std::string> output;  // -o NAME
  std::optional<std::string> signer;  // -u USERID
  std::vector<std::string> operands;  // everything that is not an option
};

// True when the request clear-signs: -s with -t and -a, CLEARSIG on and
// no -e.
bool is_clear_sign(const pgp_request& request);

