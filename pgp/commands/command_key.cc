#include "commands/command_key.h"

#include <vector>

#include "driver/gnupg1.h"
#include "listing/engine_keys.h"
#include "listing/key_match.h"
#include "listing/ring_keys.h"
#include "output/messages.h"
#include "output/terminal.h"

namespace {

user_id_pattern user_id_operand(const pgp_request& request, const char* why, const char* prompt) {
  if (!request.operands.empty()) {
    if (user_id_pattern given(request.operands.front()); !given.selects_nothing()) return given;
  }
  say(std::string("\n") + why);
  return user_id_pattern(ask_line(prompt).value_or(""));
}

// The engines that a key command on the ring looks at, in order: gpg 2 on
// the ring, then GnuPG 1.4 on its own keyrings when those exist; or GnuPG
// 1.4 alone on a PGP 2.6 keyring. GnuPG 1.4's keyrings are the home's
// whatever the ring: -ka puts the PGP 2.x keys there for any ring, and -e
// finds them there.
result<std::vector<gpg_engine>> engines_for(const ring_choice& ring, int failure_code) {
  std::vector<gpg_engine> engines;
  if (!ring_is_pgp2(ring)) engines.push_back(gpg2_on(ring));
  if (engines.empty() || gnupg1_keyrings_exist()) {
    engines.push_back(gnupg1_engine(engines.empty() ? ring.path : std::string()));
    if (engines.back().program.empty()) return failure{failure_code, gnupg1_missing};
  }
  return engines;
}

// The keys of the engine's keyring that answer to uid, in keyring order;
// with needs_secret, whether the home holds each one's secret key.
step keys_of(const gpg_engine& engine, const ring_choice& ring, const user_id_pattern& uid,
             bool needs_secret, std::vector<key_info>& keys) {
  auto take = [&](key_info& key) { keys.push_back(std::move(key)); };
  // The home's keyring is listed from its kept listing when the secret
  // parts do not matter.
  if (engine.gnupg1 || needs_secret) return list_engine_keys(engine, uid, needs_secret, take);
  return list_ring_keys(ring.path, uid, take);
}

}  // namespace

step choose_command_key(const pgp_request& request, const key_command& command, chosen_key& chosen) {
  chosen.uid = user_id_operand(request, command.why, command.prompt);
  // An empty user ID would answer to every key, and pick one at random.
  if (chosen.uid.selects_nothing()) return failure{command.code, "No user ID given; no key chosen."};
  chosen.ring = ring_from(request, command.ring_at);
  if (auto f = existing_ring(chosen.ring, command.code)) return f;
  auto engines = engines_for(chosen.ring, command.code);
  if (!engines) return engines.why();
  std::vector<key_info> keys;
  for (auto& engine : *engines) {
    if (const step why = keys_of(engine, chosen.ring, chosen.uid, command.needs_secret, keys)) {
      return failure{command.code, "Cannot read key ring '" + engine.label + "': " + why->line + "."};
    }
    if (!keys.empty()) {
      if (&engine != &engines->front()) chosen.ring.label = engine.label;
      chosen.engine = engine;
      break;
    }
  }
  if (keys.empty()) {
    const std::string why = "Key not found in key ring '" + chosen.ring.label + "'.";
    if (!command.none_is_ok) return failure{command.code, why};
    say("\n" + why);
    return std::nullopt;
  }
  chosen.found = true;
  chosen.key = std::move(keys.front());
  return std::nullopt;
}
