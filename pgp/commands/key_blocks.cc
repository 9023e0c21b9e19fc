#include "commands/key_blocks.h"

#include "armour_lines.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/exit_codes.h"
#include "base/names.h"
#include "driver/gnupg1.h"
#include "driver/gpg_status.h"
#include "formats/packet_kind.h"
#include "formats/pgp2_armour.h"
#include "formats/pgp2_keyring.h"
#include "listing/colon_keys.h"
#include "listing/engine_keys.h"
#include "listing/key_listing.h"
#include "output/report.h"
#include "output/messages.h"
#include "platform/files.h"

namespace {

struct import_totals {
  int secret_imported = 0;
  int secret_unchanged = 0;
  int considered = 0;
  int imported = 0;
  int unchanged = 0;
  int new_signatures = 0;
  int new_user_ids = 0;
  int new_revocations = 0;
  int skipped = 0;
};

// Says what the blocks added, as PGP did. No key new or known is a
// failure without a line of its own: what was found is said.
step report_totals(const import_totals& totals, const std::string& source, bool gnupg1) {
  if (totals.secret_imported > 0) {
    // Where they went, as gpg said: GnuPG 1.4's ring, or gpg 2's home.
    say(std::string("\n").append(std::to_string(totals.secret_imported)) +
        " secret key(s) added to '" + (gnupg1 ? gnupg1_files_in_home().secring : gnupg_home()) + "'.");
  }
  if (totals.skipped > 0) {
    say(std::string("\n").append(std::to_string(totals.skipped)) +
        " key(s) skipped: GnuPG can no longer use version 3 (PGP 2) keys.");
  }
  if (totals.considered == 0) return failure{exit_key_add, "No keys found in '" + source + "'."};
  if (totals.imported + totals.new_signatures + totals.new_user_ids + totals.new_revocations == 0) {
    if (totals.secret_imported > 0) return std::nullopt;
    say("\nNo new keys or signatures in keyfile.");
    report_fact(report_channel::nothing_changed);
    if (totals.unchanged + totals.secret_unchanged > 0) return std::nullopt;
    return failure{exit_key_add, ""};
  }
  char summary[256];
  std::snprintf(summary, sizeof summary,
                "\nKeyfile contains:\n%4d new key(s)\n%4d new signatures(s)\n%4d new user ID(s)\n"
                "%4d new revocation(s)",
                totals.imported, totals.new_signatures, totals.new_user_ids,
                totals.new_revocations);
  say(summary);
  return std::nullopt;
}

// One run of gpg over a key block: "--import" with options, the keys it
// shows handed to each; what its status lines said in the report.
gpg_report import_run(const gpg_engine& engine, const key_block& block,
                      const std::vector<std::string>& options,
                      const std::function<void(key_info&)>& each) {
  gpg_job job;
  job.args = {"--batch", "--with-colons", "--fixed-list-mode"};
  // GnuPG forgets the owner trust of a key that is new to the keyring it
  // is added to, though the trust lives in the home: one's own key added
  // to a keyring file would lose its ultimate trust.
  if (!engine.gnupg1 && !engine.options.empty()) {
    job.args.insert(job.args.end(), {"--import-options", "keep-ownertrust"});
  }
  job.args.insert(job.args.end(), options.begin(), options.end());
  job.args.push_back("--import");
  input_feed feed = block.fd < 0 ? input_feed(block.bytes)
                                  : input_feed(block.fd, block.span.begin, block.span.end);
  job.on_input = [&] { return feed(); };
  colon_key_reader reader(each);
  line_splitter lines([&](std::string_view line) { reader.line(line); });
  job.on_output = [&](std::string_view piece) { lines.feed(piece); };
  gpg_report report;
  job.on_status = [&](const gpg_status& st) { read_status(report, st); };
  report.end = run_gpg(engine, job);
  lines.finish();
  reader.finish();
  return report;
}

}  // namespace

std::vector<key_info> keys_in_block(const gpg_engine& engine, const key_block& block) {
  std::vector<key_info> keys;
  import_run(engine, block, {"--import-options", "show-only"},
             [&](key_info& key) { keys.push_back(std::move(key)); });
  return keys;
}

// Adds the key blocks to the engine's keyring and reports as PGP did: one
// gpg run a block. gpg 2 shows each key as it adds it; GnuPG 1.4 cannot,
// so the keys it added are listed from its keyring afterwards.
step add_blocks(const gpg_engine& engine, const std::vector<key_block>& blocks,
               const std::string& source) {
  say("\nLooking for new keys...");
  import_totals totals;
  std::vector<std::string> added;
  std::vector<key_info> shown;  // to name the keys added on the report channel
  for (const auto& block : blocks) {
    const std::vector<std::string> show = engine.gnupg1 ? std::vector<std::string>{}
                                                         : std::vector<std::string>{"--import-options", "import-show"};
    std::vector<key_info> seen;
    const gpg_report r = import_run(engine, block, show,
                                    [&](key_info& key) { seen.push_back(std::move(key)); });
    // Only what gpg imported is listed: new keys and keys it changed, as
    // IMPORT_OK named them, not every key it looked at.
    for (auto& key : seen) {
      if (std::find(r.imported.begin(), r.imported.end(), key.fingerprint) != r.imported.end()) {
        put_text(stdout, key_lines(key));
      }
      shown.push_back(std::move(key));
    }
    // A keyring gpg could not write still counts its keys as imported.
    if (const std::string why = r.end.failure(); !why.empty()) {
      return failure{exit_key_add, "Cannot add the keys: " + why + "."};
    }
    // IMPORT_RES count no_user_id imported imported_rsa unchanged n_uids
    // n_subk n_sigs n_revoc sec_read sec_imported sec_dups skipped_new
    // not_imported [skipped_v3, which GnuPG 1.4 does not give]
    const std::vector<long long>& n = r.import_counts;
    if (n.size() < (engine.gnupg1 ? 14u : 15u)) {
      return failure{exit_key_add, "Cannot add the keys: GnuPG gave no result."};
    }
    const int count = static_cast<int>(n[0]), imported = static_cast<int>(n[2]),
              unchanged = static_cast<int>(n[4]);
    totals.considered += count;
    totals.imported += imported;
    totals.unchanged += unchanged;
    totals.new_user_ids += static_cast<int>(n[5]);
    totals.new_signatures += static_cast<int>(n[7]);
    totals.new_revocations += static_cast<int>(n[8]);
    totals.secret_imported += static_cast<int>(n[10]);
    totals.secret_unchanged += static_cast<int>(n[11]);
    if (!engine.gnupg1) {
      // GnuPG 2.2 passes over version 3 (PGP 2) keys without a status of
      // their own: what was considered but not accounted for was skipped.
      const int accounted = imported + unchanged + static_cast<int>(n[13]) + static_cast<int>(n[12]);
      totals.skipped += std::max(static_cast<int>(n[14]), count - accounted);
    }
    for (const auto& fpr : r.imported) {
      if (std::find(added.begin(), added.end(), fpr) == added.end()) added.push_back(fpr);
    }
  }
  if (engine.gnupg1 && !added.empty()) {
    std::vector<key_info> keys;
    list_engine_keys(engine, user_id_pattern(), false, [&](key_info& key) { keys.push_back(std::move(key)); });
    for (const auto& fpr : added) {
      for (const auto& key : keys) {
        if (key.fingerprint == fpr) put_text(stdout, key_lines(key));
      }
    }
    shown.insert(shown.end(), keys.begin(), keys.end());
  }
  report_keys_added(added, shown, absolute_path(engine.label));
  return report_totals(totals, source, engine.gnupg1);
}

key_block key_block_at(int fd, armour_span span) {
  if (!span.mend) return {fd, std::move(span), {}};
  auto text = bytes_at(fd, span.begin, span.end);
  if (!text) return {fd, std::move(span), {}};
  std::string mended = mended_block(*text);
  auto packets = dearmour(mended);
  return {-1, std::move(span), packets ? std::move(*packets) : std::move(mended)};
}

platform::result<> key_blocks_of(int fd, std::vector<key_block>& blocks) {
  auto found = find_armour(fd);
  if (!found) return found.failure();
  // A file without armour may be a binary key file.
  if (found->blocks.empty() && found->size > 0) blocks.push_back({fd, {"", 0, found->size}, {}});
  for (auto& span : found->blocks) {
    // Secret key blocks are kept to be refused (refusal_of).
    if (span.kind.starts_with("PUBLIC KEY BLOCK") || span.kind.starts_with("SECRET KEY BLOCK") ||
        span.kind.starts_with("PRIVATE KEY BLOCK")) {
      blocks.push_back(key_block_at(fd, std::move(span)));
    }
  }
  return platform::done();
}

namespace {

// Key blocks larger than this are left to gpg 2 as they are, unread
// here: sorting holds a block in memory, and PGP 2.6's keyrings were far
// smaller.
constexpr std::uint64_t largest_sorted_block = 16u << 20;

// The keys of a block, or nothing when it cannot be read as key packets
// (gpg then says what is wrong with it).
std::optional<std::vector<stream_key>> stream_keys_of(const key_block& block) {
  if (block.fd < 0) return keys_of_stream(block.bytes);
  if (block.span.end - block.span.begin > largest_sorted_block) return std::nullopt;
  // A binary file that does not start with a key packet is no key file:
  // it is not read here at all.
  if (block.span.kind.empty()) {
    const auto head = bytes_at(block.fd, block.span.begin,
                               std::min(block.span.end, block.span.begin + 1));
    if (!head || head->empty() || (static_cast<unsigned char>((*head)[0]) & 0x80) == 0) return std::nullopt;
    const unsigned first = static_cast<unsigned char>((*head)[0]);
    const unsigned tag = (first & 0x40) ? (first & 0x3f) : ((first >> 2) & 0x0f);
    if (tag != 5 && tag != 6) return std::nullopt;
  }
  const auto bytes = bytes_at(block.fd, block.span.begin, block.span.end);
  if (!bytes) return std::nullopt;
  if (block.span.kind.empty()) return keys_of_stream(*bytes);
  const auto data = dearmour(*bytes);
  if (!data) return std::nullopt;
  return keys_of_stream(*data);
}

}  // namespace

namespace {

failure refused(std::string why) { return failure{exit_key_add, std::move(why)}; }

}  // namespace

step refusal_of(const std::vector<key_block>& blocks) {
  for (const auto& block : blocks) {
    if (block.span.kind.empty()) {
      // A binary file: secret keys only as a PGP 2.6 secring.pgp holds
      // them, version 2 or 3 keys, the user's own brought along.
      const auto bytes = bytes_at(block.fd, block.span.begin, block.span.end);
      if (!bytes) return refused("it cannot be read");
      if (const auto keys = keys_of_stream(*bytes)) {
        for (const auto& key : *keys)
          if (key.secret && !is_pgp2_key(key)) return refused("it holds secret key packets");
      } else if (!bytes->empty() && (static_cast<unsigned char>((*bytes)[0]) & 0x80) != 0 &&
                 may_hold_secret_keys(*bytes)) {
        return refused("it holds packets that cannot be read, which may be secret keys");
      }
      continue;
    }
    if (!block.span.kind.starts_with("PUBLIC KEY BLOCK")) return refused("it holds a secret key block");
    // A mended block is held in memory as its packets once they decoded.
    result<std::string> packets = block.bytes;
    if (block.fd >= 0 || block.bytes.starts_with(armour_lines::dashes)) {
      const auto text = block.fd < 0 ? platform::result<std::string>(block.bytes)
                                     : bytes_at(block.fd, block.span.begin, block.span.end);
      if (!text) return refused("it cannot be read");
      packets = dearmour(*text);
    }
    if (!packets) {
      return refused("the armour of a public key block does not decode (" + packets.why().line + ")");
    }
    if (may_hold_secret_keys(*packets)) return refused("a key block labelled public holds secret key packets");
  }
  return std::nullopt;
}

sorted_blocks sort_blocks(std::vector<key_block>& blocks) {
  sorted_blocks sorted;
  std::string old_keys;
  for (auto& block : blocks) {
    const auto keys = stream_keys_of(block);
    const bool any_pgp2 = keys && std::any_of(keys->begin(), keys->end(), is_pgp2_key);
    if (!any_pgp2) {
      if (block.span.kind.starts_with("PUBLIC KEY BLOCK") || block.span.kind.empty()) {
        sorted.modern.push_back(std::move(block));
      }
      continue;
    }
    std::vector<stream_key> others;
    for (const auto& key : *keys) {
      if (!is_pgp2_key(key)) others.push_back(key);
      else old_keys += public_part(key) + key.packets;
    }
    if (!others.empty()) sorted.modern.push_back(key_block{-1, armour_span{}, joined_packets(others)});
  }
  if (!old_keys.empty()) sorted.pgp2.push_back(key_block{-1, armour_span{}, std::move(old_keys)});
  return sorted;
}
