// -ka: the keys of a key file added to a keyring; and the keys met while
// reading a file, offered to the home's keyring.
#include "platform/files.h"
#include "commands/key_ops.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/exit_codes.h"
#include "base/names.h"
#include "commands/key_blocks.h"
#include "commands/key_rings.h"
#include "driver/gnupg1.h"
#include "formats/pgp2_keyring.h"
#include "listing/key_listing.h"
#include "listing/ring_keys.h"
#include "base/printable.h"
#include "output/report.h"
#include "output/messages.h"
#include "output/terminal.h"

namespace {

// Blocks that must not reach gpg fail the whole file: nothing of it is
// added.
step refused_blocks(const std::vector<key_block>& blocks, const std::string& source) {
  const step why = refusal_of(blocks);
  if (!why) return std::nullopt;
  return failure{why->code, "Key file '" + printable_name(source) + "' is refused: " + why->line +
                                ". Nothing was added."};
}

// The key blocks of the key file.
step read_key_file(const std::string& file, unique_fd& in, std::vector<key_block>& blocks) {
  auto opened = open_to_read(file);
  if (!opened) {
    if (opened.missing()) return failure{exit_file_not_found, "Key file '" + printable_name(file) + "' does not exist."};
    return failure{exit_key_add, "Cannot read file '" + file + "': " + opened.why() + "."};
  }
  in = std::move(*opened);
  struct stat st {};
  if (fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return failure{exit_key_add, "'" + file + "' is not a regular file."};
  }
  if (const auto read = key_blocks_of(in.get(), blocks); !read) {
    return failure{exit_key_add, "Cannot read file '" + file + "': " + read.why() + "."};
  }
  if (blocks.empty()) return failure{exit_key_add, "No keys found in '" + file + "'."};
  return refused_blocks(blocks, file);
}

// GnuPG 1.4, or why it cannot be run.
result<gpg_engine> gnupg1_on(const std::string& pubring = "") {
  gpg_engine old = gnupg1_engine(pubring);
  if (old.program.empty()) return failure{exit_key_add, old.missing};
  return old;
}

// Adds the blocks of each kind, gpg 2's first; both are tried, and the
// first failure is the command's (each is said as it happens).
int add_sorted(const sorted_blocks& sorted, const ring_choice& ring, const std::string& source,
               bool announce) {
  int code = exit_ok;
  if (!sorted.modern.empty()) {
    if (announce) {
      say("\nKey ring: '" + printable_name(ring.label) + "'");
      // Encrypting and checking signatures look in the home's keyring
      // only: a key added elsewhere would seem added and never be used.
      if (!ring.path.empty() && !is_home_keyring(ring.path))
        say("Note: this is not the keyring of your GnuPG home (" + default_keyring_path() +
            "); keys added here are not used to encrypt or to check signatures.");
    }
    if (auto f = add_blocks(gpg2_on(ring), sorted.modern, source)) code = report(*f);
  }
  if (announce && sorted.modern.empty() && !ring.path.empty() &&
      kind_of(ring.path) == path_kind::missing) {
    // The ring named is made as gpg 2 would have made it for newer keys,
    // so that -kv and the others on it see the PGP 2.x keys added for it.
    if (const step why = list_ring_keys(ring.path, user_id_pattern(), [](key_info&) {})) {
      return report(failure{exit_key_add, "Cannot make key ring '" + ring.label + "': " + why->line + "."});
    }
  }
  if (!sorted.pgp2.empty()) {
    auto old = gnupg1_on();
    if (!old) return report(old.why());
    if (announce) say("\nPGP 2.x keys, for GnuPG 1.4: key ring '" + old->label + "'");
    if (auto f = add_blocks(*old, sorted.pgp2, source)) {
      const int added = report(*f);
      if (code == exit_ok) code = added;
    }
  }
  return code;
}

}  // namespace

int offer_keys(int fd, const armour_span& span, const std::string& source) {
  const ring_choice ring = ring_from({}, 0);
  if (auto f = usable_ring(ring, exit_key_add)) return report(*f);
  std::vector<key_block> blocks = {key_block_at(fd, span)};
  if (auto f = refused_blocks(blocks, source)) return report(*f);
  // PGP 2.x keys are listed from their packets: gpg 2 passes over them,
  // and GnuPG 1.4 cannot list a block without adding it.
  sorted_blocks sorted = sort_blocks(blocks);
  std::vector<key_info> keys;
  for (auto& block : sorted.modern) {
    const std::vector<key_info> listed = keys_in_block(gpg2_on(ring), block);
    keys.insert(keys.end(), listed.begin(), listed.end());
  }
  for (const auto& block : sorted.pgp2) {
    const auto old_keys = keys_of_stream(block.bytes);
    for (const auto& key : old_keys.value_or(std::vector<stream_key>{})) {
      if (key.secret) continue;  // its public part, made from it, comes first
      if (auto info = describe_pgp2_key(key)) keys.push_back(std::move(*info));
    }
  }
  say("\nFile contains key(s).  Contents follow...");
  put_text(stdout, key_listing(source, keys));
  const std::string where = sorted.pgp2.empty() ? ring.label
                            : sorted.modern.empty()
                                ? gnupg1_files_in_home().pubring
                                : ring.label + "' and '" + gnupg1_files_in_home().pubring;
  if (!ask_yes_no("\nDo you want to add this keyfile to keyring '" + where + "' (y/N)? ")) {
    report_fact(report_channel::nothing_changed);
    return exit_ok;
  }
  return add_sorted(sorted, ring, source, false);
}

int run_key_add(const pgp_request& request) {
  if (request.operands.empty()) return report(failure{exit_bad_arguments, "No key file name given."});
  const std::string& file = request.operands.front();
  const ring_choice ring = ring_from(request, 1);
  if (auto f = usable_ring(ring, exit_key_add)) return report(*f);
  unique_fd in;
  std::vector<key_block> blocks;
  if (auto f = read_key_file(file, in, blocks)) return report(*f);
  sorted_blocks sorted = sort_blocks(blocks);
  // A PGP 2.6 keyring named as the ring takes every key, through GnuPG 1.4.
  if (ring_is_pgp2(ring)) {
    auto old = gnupg1_on(ring.path);
    if (!old) return report(old.why());
    say("\nKey ring: '" + printable_name(ring.label) + "'");
    std::vector<key_block> all = std::move(sorted.modern);
    for (auto& block : sorted.pgp2) all.push_back(std::move(block));
    if (all.empty()) return report(failure{exit_key_add, "No keys found in '" + file + "'."});
    return report(add_blocks(*old, all, file));
  }
  // A secret key block without PGP 2.x keys is not taken, as before.
  if (sorted.modern.empty() && sorted.pgp2.empty()) {
    return report(failure{exit_key_add, "No keys found in '" + file + "'."});
  }
  return add_sorted(sorted, ring, file, true);
}
