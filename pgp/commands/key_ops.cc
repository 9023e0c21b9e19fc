#include "commands/key_ops.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "formats/armour_blocks.h"
#include "driver/gnupg1_engine.h"
#include "listing/colon_keys.h"
#include "driver/gpg_run.h"
#include "driver/gpg_session.h"
#include "formats/pgp2_armour.h"
#include "formats/pgp2_keyring.h"
#include "cli/exit_codes.h"
#include "cli/failure.h"
#include "listing/key_listing.h"
#include "listing/key_match.h"
#include "cli/names.h"
#include "output/printable.h"
#include "listing/ring_keys.h"
#include "output/safe_output.h"
#include "output/support.h"
#include "output/terminal.h"

namespace {

// text, GnuPG's words for err, then tail. Built by appending: GCC 12 warns
// falsely (-Wrestrict) about a literal added to a temporary string.
std::string with_reason(std::string_view text, gpgme_error_t err, std::string_view tail) {
  return std::string(text).append(error_text(err)).append(tail);
}

// A keyring operand as gpg needs it: absolute (a relative name would be
// looked up inside the GnuPG home) and the real file, since gpg replaces
// the file it writes by renaming a new one over it, which would put a
// plain copy in place of a symbolic link and leave the real keyring
// without the change.
struct ring_choice {
  std::string path;   // absolute, empty for the default keyring
  std::string label;  // as the user wrote it, for messages
  std::string error;  // why the keyring cannot be used, or empty
};

// The file that path names once every symbolic link is followed; it may
// not exist yet. Empty, with errno set, when the links cannot be read or
// go round in a loop.
std::string final_target(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? path : std::string();
    if (!S_ISLNK(st.st_mode)) return path;
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return {};
    target.resize(static_cast<std::size_t>(n));
    if (target.empty()) {
      errno = ENOENT;
      return {};
    }
    if (target.front() != '/') target = folder_of(path) + "/" + target;
    path = absolute_path(target);
  }
  errno = ELOOP;
  return {};
}

ring_choice ring_at(const std::string& given, const std::string& label) {
  ring_choice ring{final_target(absolute_path(given)), label, {}};
  if (ring.path.empty()) {
    ring.error = "Cannot use key ring '" + label + "': " + std::strerror(errno) + ".";
    return ring;
  }
  struct stat st {};
  if (stat(ring.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    ring.error = "Key ring '" + label + "' is not a regular file.";
  }
  return ring;
}

ring_choice ring_from(const pgp_request& request, std::size_t index) {
  if (request.operands.size() > index) return ring_at(request.operands[index], request.operands[index]);
  // GnuPG's own keyring may be a link too; only then is it named to gpg.
  const std::string home_ring = default_keyring_path();
  struct stat st {};
  if (lstat(home_ring.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return ring_at(home_ring, home_ring);
  ring_choice ring{"", home_ring, {}};
  if (stat(home_ring.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    ring.error = "Key ring '" + home_ring + "' is not a regular file.";
  }
  return ring;
}

// A keyring that cannot be used as it stands, or one that must already be
// there (gpg would create a missing one): why not, or empty.
std::string unusable_ring(const ring_choice& ring) { return ring.error; }
std::string missing_ring(const ring_choice& ring) {
  if (!ring.error.empty()) return ring.error;
  if (ring.path.empty() || file_exists(ring.path)) return {};
  return "Can't open key ring file '" + ring.label + "'.";
}

std::optional<gpg_session> open_session(const ring_choice& ring, std::string& error) {
  return gpg_session::open(ring.path, error);
}

std::string user_id_operand(const pgp_request& request, const char* why, const char* prompt) {
  if (!request.operands.empty() && !selects_nothing(request.operands.front())) {
    return request.operands.front();
  }
  say(std::string("\n") + why);
  return ask_line(prompt).value_or("");
}

// Answers gpg's key edit questions for one prepared action.
struct edit_script {
  edit_script(std::vector<std::string> c, std::string l)
      : commands(std::move(c)), last(std::move(l)) {}
  std::vector<std::string> commands;  // answers to the edit prompt, in order
  std::string last;                   // then this one ("quit" or "save")
  std::size_t next = 0;
};

gpgme_error_t answer_edit(void* opaque, const char*, const char* args, int fd) {
  if (fd < 0) return 0;  // a status line, not a question
  auto* script = static_cast<edit_script*>(opaque);
  const std::string_view question = args ? args : "";
  std::string reply;
  if (question == "keyedit.prompt") {
    reply = script->next < script->commands.size() ? script->commands[script->next++] : script->last;
  } else if (question == "keyedit.revoke.subkey.okay" || question == "ask_revocation_reason.okay" ||
             question == "keyedit.save.okay") {
    reply = "y";
  } else if (question == "ask_revocation_reason.code") {
    reply = "0";
  } else if (question.starts_with("ask_revocation_reason.text")) {
    reply = "";
  } else {
    // An unforeseen question: stop rather than guess an answer.
    return gpg_error(GPG_ERR_CANCELED);
  }
  reply += '\n';
  return gpgme_io_writen(fd, reply.data(), reply.size()) == 0 ? 0 : gpg_error(GPG_ERR_GENERAL);
}

// Why gpg's run did not do its work (GPGME's error, else how gpg ended),
// or empty when it did.
std::string run_failure(const gpg_session& session, gpgme_error_t err) {
  if (err) return error_text(err);
  return session.engine_failure(true);
}

// Runs gpg's key edit with the script's answers; returns why it failed,
// empty on success. GPGME reports an edit as done whatever gpg's exit.
std::string edit_key(gpg_session& session, gpgme_key_t key, edit_script script) {
  auto attempt = [&]() -> gpgme_error_t {
    edit_script copy = script;
    session.forget_engine_end();
    gpgme_data_t out = nullptr;
    if (gpgme_error_t err = gpgme_data_new(&out); err) return err;
    data_ptr owned(out);
    return gpgme_op_interact(session.ctx(), key, 0, answer_edit, &copy, out);
  };
  return run_failure(session, session.with_pass_phrase(attempt));
}

struct import_totals {
  int secret_imported = 0;
  int secret_unchanged = 0;
  std::vector<std::string> fingerprints;  // of the keys new or changed
  int considered = 0;
  int imported = 0;
  int unchanged = 0;
  int new_signatures = 0;
  int new_user_ids = 0;
  int new_revocations = 0;
  int skipped = 0;
};

// One key block of an open file, read through GPGME's callbacks, or
// packets held in memory (bytes) once sorted by key version.
struct key_block {
  int fd;
  armour_span span;
  std::string bytes;
};

data_ptr data_of(key_block& block, file_span& source, gpgme_error_t& err) {
  if (block.fd < 0) return data_from_text(block.bytes, err);
  source = {block.fd, static_cast<long long>(block.span.begin),
            static_cast<long long>(block.span.end)};
  return data_from_span(source, err);
}

// Imports one block with GnuPG 1.4 (which reads the version 3 keys it is
// given); returns an error line, empty on success. GPGME
// reports an import as done whatever gpg's exit, and a keyring gpg could
// not write still counts its keys as imported.
std::string import_block(gpg_session& session, key_block& block, import_totals& totals) {
  gpgme_error_t err = 0;
  file_span source;
  data_ptr data = data_of(block, source, err);
  if (!data) return with_reason("Cannot set up GnuPG's data: ", err, ".");
  session.forget_engine_end();
  err = gpgme_op_import(session.ctx(), data.get());
  if (err) return with_reason("Cannot add the keys: ", err, ".");
  if (std::string why = session.engine_failure(true); !why.empty()) {
    return "Cannot add the keys: " + why + ".";
  }
  gpgme_import_result_t r = gpgme_op_import_result(session.ctx());
  if (!r) return "Cannot add the keys: GnuPG gave no result.";
  totals.considered += r->considered;
  totals.imported += r->imported;
  totals.unchanged += r->unchanged;
  totals.new_signatures += r->new_signatures;
  totals.new_user_ids += r->new_user_ids;
  totals.new_revocations += r->new_revocations;
  totals.secret_imported += r->secret_imported;
  totals.secret_unchanged += r->secret_unchanged;
  for (gpgme_import_status_t st = r->imports; st; st = st->next) {
    if (st->fpr && st->status != 0 && !st->result) totals.fingerprints.emplace_back(st->fpr);
  }
  return {};
}

// Says what the blocks added, as PGP did; the exit code to end with.
int report_totals(const import_totals& totals, const std::string& source) {
  if (totals.secret_imported > 0) {
    say(std::string("\n").append(std::to_string(totals.secret_imported)) +
        " secret key(s) added to '" + gnupg1_files_in_home().secring + "'.");
  }
  if (totals.skipped > 0) {
    say(std::string("\n").append(std::to_string(totals.skipped)) +
        " key(s) skipped: GnuPG can no longer use version 3 (PGP 2) keys.");
  }
  if (totals.considered == 0) return fail(exit_key_add, "No keys found in '" + source + "'.");
  if (totals.imported + totals.new_signatures + totals.new_user_ids + totals.new_revocations == 0) {
    if (totals.secret_imported > 0) return exit_ok;
    say("\nNo new keys or signatures in keyfile.");
    return totals.unchanged + totals.secret_unchanged > 0 ? exit_ok : exit_key_add;
  }
  char summary[256];
  std::snprintf(summary, sizeof summary,
                "\nKeyfile contains:\n%4d new key(s)\n%4d new signatures(s)\n%4d new user ID(s)\n"
                "%4d new revocation(s)",
                totals.imported, totals.new_signatures, totals.new_user_ids,
                totals.new_revocations);
  say(summary);
  return exit_ok;
}

// One run of gpg over a key block: "--import" with options, the keys it
// shows handed to each, its IMPORT_RES numbers (gpg's order) to totals.
gpg_end import_run(const std::string& ring, const key_block& block, const std::vector<std::string>& options,
                   const std::function<void(key_info&)>& each, std::vector<long long>* totals) {
  gpg_job job;
  job.args = {"--batch", "--with-colons", "--fixed-list-mode"};
  const auto ring_args = keyring_options(ring);
  job.args.insert(job.args.end(), ring_args.begin(), ring_args.end());
  // GnuPG forgets the owner trust of a key that is new to the keyring it
  // is added to, though the trust lives in the home: one's own key added
  // to a keyring file would lose its ultimate trust.
  if (!ring.empty()) job.args.insert(job.args.end(), {"--import-options", "keep-ownertrust"});
  job.args.insert(job.args.end(), options.begin(), options.end());
  job.args.push_back("--import");
  input_feed feed = block.fd < 0 ? input_feed(block.bytes)
                                  : input_feed(block.fd, block.span.begin, block.span.end);
  job.on_input = [&] { return feed(); };
  colon_key_reader reader(each);
  line_splitter lines([&](std::string_view line) { reader.line(line); });
  job.on_output = [&](std::string_view piece) { lines.feed(piece); };
  job.on_status = [&](const gpg_status& st) {
    if (st.keyword != "IMPORT_RES" || !totals) return;
    totals->clear();
    std::string_view rest = st.args;
    while (!rest.empty()) {
      const auto blank = rest.find(' ');
      totals->push_back(std::atoll(std::string(rest.substr(0, blank)).c_str()));
      if (blank == std::string_view::npos) break;
      rest.remove_prefix(blank + 1);
    }
  };
  const gpg_end end = run_gpg(gpg_program(), job);
  lines.finish();
  reader.finish();
  return end;
}

// Lists the keys of one block without adding them, for the user to see
// what comes in.
std::vector<key_info> keys_in_block(const std::string& ring, const key_block& block) {
  std::vector<key_info> keys;
  import_run(ring, block, {"--import-options", "show-only"},
             [&](key_info& key) { keys.push_back(std::move(key)); }, nullptr);
  return keys;
}

// Adds the key blocks to the keyring (gpg 2's) and reports as PGP did:
// one gpg run a block, which shows each key as it adds it.
int add_blocks_directly(const std::string& ring, const std::vector<key_block>& blocks,
                        const std::string& source) {
  say("\nLooking for new keys...");
  import_totals totals;
  for (const auto& block : blocks) {
    std::vector<long long> n;
    const gpg_end end = import_run(ring, block, {"--import-options", "import-show"},
                                   [](key_info& key) { std::fputs(key_lines(key).c_str(), stdout); },
                                   &n);
    // A keyring gpg could not write still counts its keys as imported.
    if (const std::string why = end.failure(); !why.empty()) {
      return fail(exit_key_add, "Cannot add the keys: " + why + ".");
    }
    if (n.size() < 15) return fail(exit_key_add, "Cannot add the keys: GnuPG gave no result.");
    // IMPORT_RES count no_user_id imported imported_rsa unchanged n_uids
    // n_subk n_sigs n_revoc sec_read sec_imported sec_dups skipped_new
    // not_imported skipped_v3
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
    // GnuPG 2.2 passes over version 3 (PGP 2) keys without a status of
    // their own: what was considered but not accounted for was skipped.
    const int accounted = imported + unchanged + static_cast<int>(n[13]) + static_cast<int>(n[12]);
    totals.skipped += std::max(static_cast<int>(n[14]), count - accounted);
  }
  return report_totals(totals, source);
}

// Adds the key blocks to GnuPG 1.4's keyring and reports as PGP did.
int add_blocks(gpg_session& session, std::vector<key_block>& blocks, const std::string& source) {
  say("\nLooking for new keys...");
  import_totals totals;
  for (auto& block : blocks) {
    if (std::string why = import_block(session, block, totals); !why.empty()) {
      return fail(exit_key_add, why);
    }
  }
  // GnuPG 1.4 cannot list a key block without importing it: its keys are
  // listed from the keyring afterwards.
  {
    std::vector<std::string> listed;
    for (const auto& fpr : totals.fingerprints) {
      if (std::find(listed.begin(), listed.end(), fpr) != listed.end()) continue;
      listed.push_back(fpr);
      gpgme_key_t key = nullptr;
      if (gpgme_get_key(session.ctx(), fpr.c_str(), &key, 0) == 0 && key) {
        key_ptr owned(key);
        std::fputs(key_lines(describe_key(key)).c_str(), stdout);
      }
    }
  }
  return report_totals(totals, source);
}

// The key blocks of an open file, read in bounded pieces; false with errno
// set when the file cannot be read.
bool key_blocks_of(int fd, std::vector<key_block>& blocks) {
  std::vector<armour_span> spans;
  std::uint64_t size = 0;
  if (!find_armour(fd, spans, size)) return false;
  // A file without armour may be a binary key file.
  if (spans.empty() && size > 0) blocks.push_back({fd, {"", 0, size}, {}});
  for (auto& span : spans) {
    // A secret key block is taken for the PGP 2.x keys in it (a user's
    // own PGP 2.6 key); gpg 2 gets its other keys, as from a binary file.
    if (span.kind.starts_with("PUBLIC KEY BLOCK") || span.kind.starts_with("SECRET KEY BLOCK")) {
      blocks.push_back({fd, std::move(span), {}});
    }
  }
  return true;
}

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

// The blocks sorted by engine: PGP 2.x keys for GnuPG 1.4 (a secret one
// with its public key), the rest for gpg 2 as they came.
struct sorted_blocks {
  std::vector<key_block> modern;
  std::vector<key_block> pgp2;
};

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

// Whether the keyring file is a PGP 2.6 keyring, which only GnuPG 1.4
// reads whole.
bool ring_is_pgp2(const ring_choice& ring) {
  if (ring.path.empty() || !ring.error.empty()) return false;
  const unique_fd fd(open(ring.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st {};
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
    return false;
  }
  const auto head_size = std::min<std::uint64_t>(pgp2_keyring_head, static_cast<std::uint64_t>(st.st_size));
  const auto head = bytes_at(fd.get(), 0, head_size);
  return head && is_pgp2_keyring(*head);
}

// What -kx, -kd and -kr share: the user ID (asked for when it is missing),
// the keyring operand after it, and the first key there that answers.
struct key_command {
  const char* why;      // said before the user ID question
  const char* prompt;   // the user ID question
  std::size_t ring_at;  // the keyring's operand index
  int failure;          // the exit code of the command's failures
  bool none_is_ok;      // no such key only says so, with exit 0 (-kr)
  bool needs_secret;    // whether the home holds the secret key matters
};

struct chosen_key {
  std::string uid;
  ring_choice ring;
  std::optional<gpg_session> session;
  found_key key;
};

// The sessions that a key command on the ring looks at, in order: gpg 2's
// on the ring, then GnuPG 1.4's on its own keyrings when those exist; or
// GnuPG 1.4's alone on a PGP 2.6 keyring. GnuPG 1.4's keyrings are the
// home's whatever the ring: -ka puts the PGP 2.x keys there for any ring,
// and -e finds them there.
step open_sessions(const ring_choice& ring, int failure_code, std::vector<gpg_session>& sessions) {
  std::string error;
  if (ring_is_pgp2(ring)) {
    auto old = open_gnupg1(error, ring.path);
    if (!old) return failure{failure_code, error};
    sessions.push_back(std::move(*old));
    return std::nullopt;
  }
  auto session = open_session(ring, error);
  if (!session) return failure{exit_other, error};
  sessions.push_back(std::move(*session));
  if (gnupg1_keyrings_exist()) {
    auto old = open_gnupg1(error);
    if (!old) return failure{failure_code, error};
    sessions.push_back(std::move(*old));
  }
  return std::nullopt;
}

// Fills chosen, or reports why not and returns the exit code to end with.
std::optional<int> choose_key(const pgp_request& request, const key_command& command,
                              chosen_key& chosen) {
  chosen.uid = user_id_operand(request, command.why, command.prompt);
  // An empty user ID would answer to every key, and pick one at random.
  if (selects_nothing(chosen.uid)) return fail(command.failure, "No user ID given; no key chosen.");
  chosen.ring = ring_from(request, command.ring_at);
  if (std::string why = missing_ring(chosen.ring); !why.empty()) return fail(command.failure, why);
  std::vector<gpg_session> sessions;
  if (auto f = open_sessions(chosen.ring, command.failure, sessions)) return report(*f);
  std::vector<found_key> keys;
  for (auto& session : sessions) {
    gpgme_error_t err = 0;
    keys = find_keys(session, chosen.uid, err, command.needs_secret);
    if (err) {
      return fail(command.failure,
                  with_reason("Cannot read key ring '" + session.keyring_label() + "': ", err, "."));
    }
    if (!keys.empty()) {
      if (&session != &sessions.front()) chosen.ring.label = session.keyring_label();
      chosen.session.emplace(std::move(session));
      break;
    }
  }
  if (keys.empty()) {
    const std::string why = "Key not found in key ring '" + chosen.ring.label + "'.";
    if (!command.none_is_ok) return fail(command.failure, why);
    say("\n" + why);
    return exit_ok;
  }
  chosen.key = std::move(keys.front());
  return std::nullopt;
}

}  // namespace

int offer_keys(int fd, const armour_span& span, const std::string& source) {
  const ring_choice ring = ring_from({}, 0);
  if (std::string why = unusable_ring(ring); !why.empty()) return fail(exit_key_add, why);
  std::string error;
  std::vector<key_block> blocks = {{fd, span, {}}};
  // PGP 2.x keys are listed from their packets: gpg 2 passes over them,
  // and GnuPG 1.4 cannot list a block without adding it.
  sorted_blocks sorted = sort_blocks(blocks);
  std::vector<key_info> keys;
  for (auto& block : sorted.modern) {
    const std::vector<key_info> listed = keys_in_block(ring.path, block);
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
  std::fputs(key_listing(source, keys).c_str(), stdout);
  const std::string where = sorted.pgp2.empty() ? ring.label
                            : sorted.modern.empty()
                                ? gnupg1_files_in_home().pubring
                                : ring.label + "' and '" + gnupg1_files_in_home().pubring;
  if (!ask_yes_no("\nDo you want to add this keyfile to keyring '" + where + "' (y/N)? ")) {
    return exit_ok;
  }
  int code = exit_ok;
  if (!sorted.modern.empty()) code = add_blocks_directly(ring.path, sorted.modern, source);
  if (!sorted.pgp2.empty()) {
    auto old = open_gnupg1(error);
    if (!old) return fail(exit_key_add, error);
    const int added = add_blocks(*old, sorted.pgp2, source);
    if (code == exit_ok) code = added;
  }
  return code;
}

int run_key_add(const pgp_request& request) {
  if (request.operands.empty()) return fail(exit_bad_arguments, "No key file name given.");
  const std::string& file = request.operands.front();
  const ring_choice ring = ring_from(request, 1);
  if (std::string why = unusable_ring(ring); !why.empty()) return fail(exit_key_add, why);
  const unique_fd in(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (in.get() < 0) {
    if (errno == ENOENT) return fail(exit_file_not_found, "Key file '" + printable_name(file) + "' does not exist.");
    return fail(exit_key_add, "Cannot read file '" + file + "': " + std::strerror(errno) + ".");
  }
  struct stat st {};
  if (fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail(exit_key_add, "'" + file + "' is not a regular file.");
  }
  std::vector<key_block> blocks;
  if (!key_blocks_of(in.get(), blocks)) {
    return fail(exit_key_add, "Cannot read file '" + file + "': " + std::strerror(errno) + ".");
  }
  if (blocks.empty()) return fail(exit_key_add, "No keys found in '" + file + "'.");
  std::string error;
  // A PGP 2.6 keyring named as the ring takes every key, through GnuPG 1.4.
  const bool pgp2_ring = ring_is_pgp2(ring);
  sorted_blocks sorted = sort_blocks(blocks);
  if (pgp2_ring) {
    auto old = open_gnupg1(error, ring.path);
    if (!old) return fail(exit_key_add, error);
    say("\nKey ring: '" + printable_name(ring.label) + "'");
    std::vector<key_block> all = std::move(sorted.modern);
    for (auto& block : sorted.pgp2) all.push_back(std::move(block));
    if (all.empty()) return fail(exit_key_add, "No keys found in '" + file + "'.");
    return add_blocks(*old, all, file);
  }
  // A secret key block without PGP 2.x keys is not taken, as before.
  if (sorted.modern.empty() && sorted.pgp2.empty()) {
    return fail(exit_key_add, "No keys found in '" + file + "'.");
  }
  int code = exit_ok;
  if (!sorted.modern.empty()) {
    say("\nKey ring: '" + printable_name(ring.label) + "'");
    // Encrypting and checking signatures look in the home's keyring only: a
    // key added elsewhere would seem added and never be used.
    if (!ring.path.empty() && ring.path != final_target(absolute_path(default_keyring_path())))
      say("Note: this is not the keyring of your GnuPG home (" + default_keyring_path() +
          "); keys added here are not used to encrypt or to check signatures.");
    code = add_blocks_directly(ring.path, sorted.modern, file);
  }
  if (sorted.modern.empty() && !ring.path.empty() && !file_exists(ring.path)) {
    // The ring named is made as gpg 2 would have made it for newer keys,
    // so that -kv and the others on it see the PGP 2.x keys added for it.
    if (const std::string why = list_ring_keys(ring.path, "", [](key_info&) {}); !why.empty()) {
      return fail(exit_key_add, "Cannot make key ring '" + ring.label + "': " + why + ".");
    }
  }
  if (!sorted.pgp2.empty()) {
    auto old = open_gnupg1(error);
    if (!old) return fail(exit_key_add, error);
    say("\nPGP 2.x keys, for GnuPG 1.4: key ring '" + old->keyring_label() + "'");
    const int added = add_blocks(*old, sorted.pgp2, file);
    if (code == exit_ok) code = added;
  }
  return code;
}

int run_key_extract(const pgp_request& request) {
  chosen_key chosen;
  if (auto code = choose_key(request,
                             {"A user ID is required to select the key you want to extract. ",
                              "Enter the key's user ID: ", 2, exit_key_extract, false, false},
                             chosen)) {
    return *code;
  }
  auto& session = chosen.session;
  const found_key& key = chosen.key;
  std::string error;
  std::fputs("\n", stdout);
  std::fputs(key_lines(key.info).c_str(), stdout);
  std::string name = request.operands.size() > 1 ? request.operands[1] : std::string();
  if (name.empty()) name = ask_line("\nExtract the above key into which file? ").value_or("");
  if (name.empty()) return fail(exit_key_extract, "No file name given; no key extracted.");
  const std::string output = replace_extension(name, request.armour ? ".asc" : ".pgp");

  if (std::string why = may_write(output, request); !why.empty()) return fail(exit_key_extract, why);
  auto out = safe_output::create(output, error);
  if (!out) return fail(exit_key_extract, error);
  gpgme_error_t err = 0;
  data_ptr data = data_from_fd(out->fd(), err);
  if (!data) return fail(exit_other, with_reason("Cannot set up GnuPG's data: ", err, "."));
  gpgme_set_armor(session->ctx(), request.armour ? 1 : 0);
  gpgme_key_t keys[] = {key.key.get(), nullptr};
  session->forget_engine_end();
  err = gpgme_op_export_keys(session->ctx(), keys, 0, data.get());
  // GnuPG exports nothing, and says nothing, for a key it cannot export.
  if (!err && lseek(out->fd(), 0, SEEK_END) <= 0) err = gpg_error(GPG_ERR_NO_DATA);
  std::string why = err ? error_text(err) : session->engine_failure(true);
  if (!why.empty()) {
    return fail(exit_key_extract,
                "Key not extracted (" + why + "); nothing was written to '" + output + "'.");
  }
  if (!out->commit(error)) return fail(exit_key_extract, error);
  say("\nKey extracted to file '" + output + "'.");
  return exit_ok;
}

int run_key_view(const pgp_request& request) {
  std::string uid;
  ring_choice ring = ring_from(request, 1);
  if (request.operands.size() == 1) {
    // One operand is the keyring when it names a file or looks like one,
    // else a user ID to look for in the default keyring.
    const std::string& only = request.operands.front();
    const std::string ext = only.size() > 4 ? only.substr(only.size() - 4) : "";
    if (file_exists(only) || ext == ".pgp" || ext == ".gpg" || ext == ".kbx") {
      ring = ring_from(request, 0);
    } else {
      uid = only;
    }
  } else if (!request.operands.empty()) {
    uid = request.operands.front();
  }
  if (std::string why = missing_ring(ring); !why.empty()) return fail(exit_key_view, why);
  // gpg 2 lists its keyring directly; GnuPG 1.4's keyrings (PGP 2.x keys)
  // and a PGP 2.6 keyring go through GPGME.
  const bool pgp2_ring = ring_is_pgp2(ring);
  std::optional<gpg_session> old;
  if (pgp2_ring || gnupg1_keyrings_exist()) {
    std::string error;
    auto opened = open_gnupg1(error, pgp2_ring ? ring.path : "");
    if (!opened) return fail(exit_key_view, error);
    old.emplace(std::move(*opened));
  }
  // Each key is printed as gpg lists it: the key list shows its first
  // page while a large keyring is still being read.
  std::fputs(key_listing_head(ring.label).c_str(), stdout);
  std::size_t count = 0;
  if (!pgp2_ring) {
    // The home's keyring named by its path (as the front end names the
    // configured one) is the home's, with its kept listing.
    const bool home_ring =
        !ring.path.empty() && ring.path == final_target(absolute_path(default_keyring_path()));
    const std::string why = list_ring_keys(home_ring ? "" : ring.path, uid, [&](key_info& key) {
      std::fputs(key_lines(key).c_str(), stdout);
      ++count;
    });
    if (!why.empty()) {
      const std::string label = ring.path.empty() ? default_keyring_path() : ring.path;
      return fail(exit_key_view, "Cannot read key ring '" + label + "': " + why + ".");
    }
  }
  if (old) {
    const gpgme_error_t err = for_each_key(*old, uid, false, [&](found_key& key) {
      std::fputs(key_lines(key.info).c_str(), stdout);
      ++count;
    });
    if (err) {
      return fail(exit_key_view, with_reason("Cannot read key ring '" + old->keyring_label() +
                                                 "': ", err, "."));
    }
  }
  std::fputs(key_listing_tail(count).c_str(), stdout);
  std::fflush(stdout);
  return exit_ok;
}

int run_key_disable(const pgp_request& request) {
  chosen_key chosen;
  if (auto code = choose_key(
          request,
          {"A user ID is required to select the key you want to revoke or disable. ",
           "Enter user ID: ", 1, exit_key_disable, false, true},
          chosen)) {
    return *code;
  }
  auto& session = chosen.session;
  const found_key& key = chosen.key;
  std::fputs("\n", stdout);
  std::fputs(key_lines(key.info).c_str(), stdout);
  const std::string name =
      key.info.user_ids.empty() ? std::string() : printable_user_id(key.info.user_ids.front());

  if (key.info.secret && !key.info.revoked) {
    if (ask_yes_no("\nDo you want to permanently revoke your public key\n"
                   "by issuing a secret key compromise certificate\nfor \"" + name +
                   "\" (y/N)? ")) {
      const std::string why = edit_key(*session, key.key.get(), {{"revkey"}, "save"});
      if (!why.empty()) return fail(exit_key_disable, "Key not revoked (" + why + ").");
      say("Key compromise certificate created.");
      return exit_ok;
    }
  }
  if (key.info.disabled) {
    if (!ask_yes_no("\nKey is already disabled.\nDo you want to enable this key again (y/N)? ")) {
      return exit_ok;
    }
    const std::string why = edit_key(*session, key.key.get(), {{"enable"}, "quit"});
    if (!why.empty()) return fail(exit_key_disable, "Key not enabled (" + why + ").");
    return exit_ok;
  }
  if (!ask_yes_no("\nDisable this key (y/N)? ")) return exit_ok;
  const std::string why = edit_key(*session, key.key.get(), {{"disable"}, "quit"});
  if (!why.empty()) return fail(exit_key_disable, "Key not disabled (" + why + ").");
  return exit_ok;
}

int run_key_remove(const pgp_request& request) {
  chosen_key chosen;
  if (auto code = choose_key(request,
                             {"A user ID is required to select the key you want to remove. ",
                              "Enter the key's user ID: ", 1, exit_key_remove, true, true},
                             chosen)) {
    return *code;
  }
  auto& session = chosen.session;
  const found_key& key = chosen.key;
  say("\nRemoving from key ring: '" + chosen.ring.label + "', userid \"" +
      printable_user_id(matched_user_id(key.info, chosen.uid)) + "\".");
  if (key.info.secret) {
    return fail(exit_key_remove,
                "The GnuPG home holds the secret key of this key; it was not removed.");
  }
  if (!request.force) {
    const bool yes = key.info.user_ids.size() > 1
                         ? ask_yes_no("\nKey has more than one user ID.\n"
                                      "Do you want to remove the whole key (y/N)? ")
                         : ask_yes_no("\nAre you sure you want this key removed (y/N)? ");
    if (!yes) return exit_ok;
  }
  session->forget_engine_end();
  const gpgme_error_t err = gpgme_op_delete_ext(session->ctx(), key.key.get(), GPGME_DELETE_FORCE);
  if (const std::string why = run_failure(*session, err); !why.empty()) {
    return fail(exit_key_remove, "Key not removed (" + why + ").");
  }
  say("\nKey removed from key ring.");
  return exit_ok;
}
