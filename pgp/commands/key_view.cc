// -kv: the keys of a keyring in PGP 2.6's layout, gpg 2's and then GnuPG
// 1.4's.
#include "commands/key_ops.h"

#include <cstdio>
#include <optional>

#include "base/exit_codes.h"
#include "base/names.h"
#include "commands/key_rings.h"
#include "driver/gnupg1.h"
#include "listing/engine_keys.h"
#include "listing/key_listing.h"
#include "listing/ring_keys.h"
#include "output/messages.h"
#include "platform/files.h"

namespace {

step view_keys(const pgp_request& request) {
  user_id_pattern uid;
  ring_choice ring = ring_from(request, 1);
  if (request.operands.size() == 1) {
    // One operand is the keyring when it names a file or looks like one,
    // else a user ID to look for in the default keyring.
    const std::string& only = request.operands.front();
    const std::string ext = only.size() > 4 ? only.substr(only.size() - 4) : "";
    if (kind_of(only) != path_kind::missing || ext == ".pgp" || ext == ".gpg" || ext == ".kbx") {
      ring = ring_from(request, 0);
    } else {
      uid = user_id_pattern(only);
    }
  } else if (!request.operands.empty()) {
    uid = user_id_pattern(request.operands.front());
  }
  if (auto f = existing_ring(ring, exit_key_view)) return f;
  // GnuPG 1.4's keyrings (PGP 2.x keys) are listed after gpg 2's, and a
  // PGP 2.6 keyring by GnuPG 1.4 alone.
  const bool pgp2_ring = ring_is_pgp2(ring);
  std::optional<gpg_engine> old;
  if (pgp2_ring || gnupg1_keyrings_exist()) {
    old = gnupg1_engine(pgp2_ring ? ring.path : "");
    if (old->program.empty()) return failure{exit_key_view, old->missing};
  }
  // Each key is printed as gpg lists it: the key list shows its first
  // page while a large keyring is still being read.
  put_text(stdout, key_listing_head(ring.label));
  std::size_t count = 0;
  if (!pgp2_ring) {
    // The home's keyring named by its path (as the front end names the
    // configured one) is the home's, with its kept listing.
    const bool home_ring = is_home_keyring(ring.path);
    const step why = list_ring_keys(home_ring ? "" : ring.path, uid, [&](key_info& key) {
      put_text(stdout, key_lines(key));
      ++count;
    });
    if (why) {
      const std::string label = ring.path.empty() ? default_keyring_path() : ring.path;
      return failure{exit_key_view, "Cannot read key ring '" + label + "': " + why->line + "."};
    }
  }
  if (old) {
    const step why = list_engine_keys(*old, uid, false, [&](key_info& key) {
      put_text(stdout, key_lines(key));
      ++count;
    });
    if (why) {
      return failure{exit_key_view, "Cannot read key ring '" + old->label + "': " + why->line + "."};
    }
  }
  put_text(stdout, key_listing_tail(count));
  std::fflush(stdout);
  return std::nullopt;
}

}  // namespace

int run_key_view(const pgp_request& request) { return report(view_keys(request)); }
