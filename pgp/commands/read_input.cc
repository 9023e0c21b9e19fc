// "IN [OUT]": decrypt or verify the blocks of a received file, and offer
// the keys it holds.
#include "platform/files.h"
#include "commands/crypto_ops.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "base/exit_codes.h"
#include "base/failure.h"
#include "base/names.h"
#include "commands/key_ops.h"
#include "commands/message_input.h"
#include "commands/signature_report.h"
#include "driver/gnupg1.h"
#include "driver/gpg_ops.h"
#include "formats/armour_blocks.h"
#include "formats/keybox.h"
#include "formats/packet_kind.h"
#include "formats/pgp2_armour.h"
#include "listing/engine_keys.h"
#include "listing/key_match.h"
#include "listing/ring_keys.h"
#include "base/printable.h"
#include "output/safe_output.h"
#include "output/messages.h"

namespace {

// One armoured block of the input (or the whole input when it has no
// armour), and what it holds.
struct piece {
  armour_span span;
  packet_kind kind = packet_kind::none;
  // The block as gpg is to read it, when not as the file has it: a
  // multi-part message's parts as one block, or a block mended.
  std::string joined;
};

// What one "IN [OUT]" command works on.
struct read_job {
  std::string input;
  std::string output;
  int in_fd = -1;
  std::uint64_t size = 0;
  std::vector<piece> pieces;
  bool any_text = false;  // a piece to decrypt or verify, not only keys
};

// PGP 2.6 cut long messages into parts, each a block of its own: the
// parts from spans[i] on are joined into one message piece here, since
// GnuPG reads none of them alone. i is left after the last part taken.
step join_message_parts(read_job& job, const std::vector<armour_span>& spans, std::size_t& i) {
  const auto first = message_part(spans[i].kind);
  std::vector<std::string> texts;
  const std::size_t from = i;
  while (i < spans.size() && message_part(spans[i].kind) &&
         texts.size() < static_cast<std::size_t>(first->count)) {
    auto text = bytes_at(job.in_fd, spans[i].begin, spans[i].end);
    if (!text) return unreadable(job.input, text.failure());
    texts.push_back(std::move(*text));
    ++i;
  }
  auto joined = join_parts(std::vector<std::string_view>(texts.begin(), texts.end()));
  if (!joined) {
    return failure{joined.why().code, "Cannot join the parts of the message in '" + job.input +
                                          "': " + joined.why().line + "."};
  }
  armour_span whole{"MESSAGE", spans[from].begin, spans[i - 1].end};
  whole.ended = spans[i - 1].ended;
  job.pieces.push_back({std::move(whole), packet_kind::none, std::move(*joined)});
  return std::nullopt;
}

step find_pieces(read_job& job) {
  auto found = find_armour(job.in_fd);
  if (!found) return unreadable(job.input, found.failure());
  job.size = found->size;
  std::vector<armour_span>& spans = found->blocks;
  // A file without armour may still be binary PGP data.
  if (spans.empty()) spans.push_back({"", 0, job.size});
  for (std::size_t i = 0; i < spans.size();) {
    if (message_part(spans[i].kind)) {
      if (auto f = join_message_parts(job, spans, i)) return f;
    } else if (spans[i].mend) {
      auto text = bytes_at(job.in_fd, spans[i].begin, spans[i].end);
      if (!text) return unreadable(job.input, text.failure());
      job.pieces.push_back({std::move(spans[i++]), packet_kind::none, mended_block(*text)});
    } else {
      job.pieces.push_back({std::move(spans[i++]), packet_kind::none, {}});
    }
  }
  return std::nullopt;
}

// What an armoured block holds, by its header; a piece without armour
// (binary data, rare in mail) by its first packet.
packet_kind kind_of_piece(const read_job& job, const piece& p) {
  const std::string& kind = p.span.kind;
  if (kind == "MESSAGE") return packet_kind::encrypted;
  if (kind == "SIGNED MESSAGE") return packet_kind::signed_text;
  if (kind == "SIGNATURE") return packet_kind::signature;
  if (kind == "PUBLIC KEY BLOCK" || kind == "PRIVATE KEY BLOCK" || kind == "SECRET KEY BLOCK") {
    return packet_kind::key;
  }
  if (!kind.empty()) return packet_kind::none;
  const auto head = bytes_at(job.in_fd, p.span.begin, std::min<std::uint64_t>(p.span.end, p.span.begin + 64));
  return head ? kind_of_packets(*head) : packet_kind::none;
}

step identify_pieces(read_job& job) {
  for (auto& p : job.pieces) {
    p.kind = kind_of_piece(job, p);
    switch (p.kind) {
      case packet_kind::encrypted:
      case packet_kind::signed_text:
      case packet_kind::other:
        job.any_text = true;
        break;
      case packet_kind::key:
        break;
      case packet_kind::signature:
        // Not 30: that code says the text was written, with a warning.
        return failure{exit_bad_file, "File '" + job.input +
                                          "' holds a detached signature; check it with gpg --verify."};
      case packet_kind::none:
        // Nothing here can be decrypted or verified: as for a block that
        // could not be, and before the output is touched.
        return failure{exit_decryption,
                       "Error: '" + job.input + "' is not a ciphertext, signature, or key file."};
    }
  }
  return std::nullopt;
}

// The key of GnuPG 1.4's keyring whose primary key or a subkey has this
// fingerprint (or, given "0x" and hex digits, this key ID), or nothing.
std::optional<key_info> gnupg1_key(const gpg_engine& engine, const std::string& id) {
  std::optional<key_info> found;
  const user_id_pattern given(id);
  const bool by_id = given.names_key();
  list_engine_keys(engine, by_id ? given : user_id_pattern(), false, [&](key_info& key) {
    if (found) return;
    bool match = by_id || key.fingerprint == id;
    for (const auto& sub : key.subkeys) match = match || sub.fingerprint == id;
    if (match) found = std::move(key);
  });
  return found;
}

// Whether a signature that gpg 2 could not check (for want of its key, or
// of MD5 as PGP 2.x used it) is by a key that GnuPG 1.4 holds.
bool signed_by_gnupg1_key(const gpg_report& r) {
  if (!gnupg1_keyrings_exist()) return false;
  const gpg_engine old = gnupg1_engine();
  if (old.program.empty()) return false;
  for (const auto& sig : r.signatures) {
    if (sig.state != signature_state::no_key && sig.state != signature_state::error) continue;
    if (sig.key_id.empty()) continue;
    if (gnupg1_key(old, "0x" + sig.key_id)) return true;
  }
  return false;
}

// GnuPG 1.4 puts the user ID's validity before it in its signature status
// lines ("[uncertain] Pat ..."): the signer is named without it.
void drop_validity_words(gpg_report& r) {
  static const char* const words[] = {"[uncertain] ", "[unknown] ", "[undefined] ", "[never] ",
                                      "[marginal] ", "[full] ", "[ultimate] ", "[expired] ",
                                      "[revoked] "};
  for (auto& sig : r.signatures) {
    for (const char* word : words) {
      if (sig.user_id.starts_with(word)) sig.user_id.erase(0, std::strlen(word));
    }
  }
}

// The signer's key, looked up as soon as gpg has named it (VALIDSIG), in a
// thread of its own beside the rest of gpg's run and its end, so that the
// verdict finds it ready; any other key is looked up when asked for.
class signer_lookahead {
 public:
  // find looks a key up by fingerprint; for_signature looks up the key of
  // a signature gpg named, which may take what its fingerprints fix alone
  // from an outdated listing.
  using signature_lookup = std::function<std::optional<key_info>(const signature_seen&)>;
  signer_lookahead(signer_lookup find, signature_lookup for_signature)
      : find_(std::move(find)), for_signature_(std::move(for_signature)) {}
  ~signer_lookahead() { wait(); }
  signer_lookahead(const signer_lookahead&) = delete;
  signer_lookahead& operator=(const signer_lookahead&) = delete;

  void named(const signature_seen& sig) {
    if (started_ || sig.fingerprint.empty()) return;
    wanted_ = sig.primary.empty() ? sig.fingerprint : sig.primary;
    try {
      worker_ = std::thread([this, sig] { found_ = for_signature_(sig); });
      started_ = true;
    } catch (const std::system_error&) {
      // No thread to be had: the verdict looks it up itself.
    }
  }
  std::optional<key_info> operator()(const std::string& fingerprint) {
    wait();
    if (started_ && fingerprint == wanted_) return found_;
    return find_(fingerprint);
  }

 private:
  void wait() {
    if (worker_.joinable()) worker_.join();
  }
  signer_lookup find_;
  signature_lookup for_signature_;
  bool started_ = false;
  std::string wanted_;
  std::optional<key_info> found_;
  std::thread worker_;
};

// Decrypts or verifies one piece with the engine (gpg 2 first) into the
// work file, and judges it; what gpg 2 cannot read goes to GnuPG 1.4. A
// piece that cannot be read fails with exit_decryption and leaves the work
// file empty; any other failure ends the command.
result<block_verdict> read_piece(read_job& job, const gpg_engine& engine, const piece& p,
                                 safe_output& out, bool again = false) {
  const off_t start = 0;
  auto unwritable = [&](const std::string& why) {
    return failure{exit_bad_file, "Cannot write '" + job.output + "': " + why + "."};
  };
  const bool whole_file = p.span.begin == 0 && p.span.end == job.size && p.joined.empty();
  // A piece of a larger file is fed to gpg from the file, a piece at a time.
  input_feed feed = p.joined.empty() ? input_feed(job.in_fd, p.span.begin, p.span.end)
                                     : input_feed(p.joined);
  std::string failed_setup;  // why the work file could not be made ready
  pass_phrases phrases;
  auto find = [&](const std::string& fpr) {
    return engine.gnupg1 ? gnupg1_key(engine, fpr) : home_key_by_fingerprint(fpr);
  };
  signer_lookahead signer(find, [&](const signature_seen& sig) {
    const std::string wanted = sig.primary.empty() ? sig.fingerprint : sig.primary;
    // The user ID the verdict names comes from gpg then, not the listing.
    // Its size is read from the home's keybox, if it can be, rather than
    // from a gpg run of its own: that costs half of gpg's whole decryption.
    if (!engine.gnupg1 && !sig.user_id.empty()) {
      return home_signing_key(wanted, sig.fingerprint, [](const std::string& home, std::string_view fpr) {
        return keybox_file_key(home + "/pubring.kbx", fpr);
      });
    }
    return find(wanted);
  });
  auto run = [&](bool unchecked) {
    std::vector<std::string> args = {"--decrypt", "--output", "-"};
    if (unchecked) args.insert(args.begin(), "--ignore-mdc-error");
    return with_pass_phrase(phrases, [&] {
      feed.rewind();
      // The work file is cut back to where this piece began, so that
      // nothing of a failed try stays.
      if (auto cut = truncate_to(out.fd(), static_cast<std::uint64_t>(start)); !cut) {
        failed_setup = cut.why();
        return gpg_report{};
      }
      if (lseek(out.fd(), start, SEEK_SET) != start || (whole_file && lseek(job.in_fd, 0, SEEK_SET) != 0)) {
        failed_setup = error_text(errno);
        return gpg_report{};
      }
      operation_io io;
      io.output_fd = out.fd();
      if (whole_file) io.input_fd = job.in_fd;
      else io.on_input = [&] { return feed(); };
      io.on_signature = [&](const gpg_report& so_far) { signer.named(so_far.signatures.back()); };
      return run_operation(engine, args, io, phrases);
    });
  };
  if (p.kind != packet_kind::signed_text && !again) {
    say("File is encrypted.  Secret key is required to read it.");
  }
  gpg_report r = run(false);
  if (!failed_setup.empty()) return unwritable(failed_setup);
  // Taken without integrity protection only when gpg refused it for that
  // reason alone; a protected message that fails its check is never.
  if ((!r.end.ok() || r.failure) && r.session_key && r.unprotected && r.end.exited) {
    r = run(true);
    if (!failed_setup.empty()) return unwritable(failed_setup);
  }
  auto with_gnupg1 = [&]() -> result<block_verdict> {
    const gpg_engine old = gnupg1_engine();
    if (old.program.empty()) return failure{exit_decryption, old.missing};
    if (auto cut = truncate_to(out.fd(), static_cast<std::uint64_t>(start)); !cut) return unwritable(cut.why());
    return read_piece(job, old, p, out, true);
  };
  if (!engine.gnupg1) {
    // The key may be a PGP 2.x key, which only GnuPG 1.4 holds.
    if (r.no_secret_key && !r.decrypted && !r.session_key && r.end.exited && gnupg1_keyrings_exist()) {
      return with_gnupg1();
    }
  }
  if (engine.gnupg1) drop_validity_words(r);
  auto verdict = judge_block(
      r, [&](const std::string& fpr) { return signer(fpr); },
      engine.gnupg1 ? engine.label : default_keyring_path(), job.output);
  if (verdict && !engine.gnupg1 && signed_by_gnupg1_key(r)) return with_gnupg1();
  // Nothing of a piece that failed stays in the work file.
  if (!verdict) {
    if (auto cut = truncate_to(out.fd(), static_cast<std::uint64_t>(start)); !cut) return unwritable(cut.why());
  }
  return verdict;
}

// Tells the program that started this one which lines of the input the
// block read stood on, so that it replaces those lines and no others.
void hold_lines_read(const read_job& job, const piece& p, held_report& facts) {
  if (!report_channel_open() || p.span.kind.empty()) return;
  const auto text = bytes_at(job.in_fd, 0, p.span.end);
  if (!text) return;
  const line_range lines = lines_read(*text, p.span);
  facts.hold(report_channel::block_lines,
             std::vector<std::string>{std::to_string(lines.first), std::to_string(lines.last)});
}

// Reads the text pieces in order until one can be read, and writes its
// text alone: a piece after it is never joined to it, so that no text
// rides on another's signature. code is the chosen piece's.
step read_first_readable(read_job& job, const pgp_request& request, int& code) {
  if (auto f = may_write(job.output, request, exit_bad_file)) return f;
  auto out = safe_output::create(job.output, exit_bad_file);
  if (!out) return out.why();
  const gpg_engine gpg2 = gpg2_engine();
  std::optional<failure> first_failure;
  std::size_t left = 0;
  std::vector<std::size_t> passed;
  held_report facts;
  bool chosen = false;
  {
    // The flush before the rename then has little left to write.
    std::optional<background_writeback> early;
    if (large_output(job.in_fd)) early.emplace(out->fd());
    std::size_t number = 0;
    for (const auto& p : job.pieces) {
      if (p.kind == packet_kind::key) continue;
      ++number;
      if (chosen) {
        ++left;
        continue;
      }
      auto verdict = read_piece(job, gpg2, p, *out);
      if (!verdict && verdict.why().code != exit_decryption) return verdict.why();
      if (!verdict) {
        // Why is told when no piece can be read; a quoted message for
        // another key is the common case and needs no more.
        passed.push_back(number);
        if (!first_failure) first_failure = verdict.why();
        continue;
      }
      chosen = true;
      code = verdict->code;
      facts = std::move(verdict->facts);
      hold_lines_read(job, p, facts);
      if (!verdict->said.empty()) say(verdict->said);
    }
  }
  // A failed piece's output was cut back; the file is left as it was.
  if (!chosen) return first_failure;
  if (auto f = out->commit(exit_bad_file)) return f;
  facts.send();
  say("\nPlaintext filename: " + printable_name(job.output));
  for (const std::size_t n : passed) {
    say("Block " + std::to_string(n) + " of '" + printable_name(job.input) +
        "' was passed over: it could not be decrypted or verified.");
  }
  if (left > 0) {
    say(std::to_string(left) + (left == 1 ? " further block" : " further blocks") + " in '" +
        printable_name(job.input) + "' left unread: only one block is written.");
  }
  return std::nullopt;
}

}  // namespace

int run_read_input(const pgp_request& request) {
  read_job job;
  job.input = request.operands.front();
  job.output = request.output ? *request.output
               : request.operands.size() > 1 ? request.operands[1]
                                             : drop_extension(job.input);
  unique_fd in;
  if (auto f = open_input(job.input, in)) return report(*f);
  job.in_fd = in.get();
  if (auto f = find_pieces(job)) return report(*f);
  if (auto f = identify_pieces(job)) return report(*f);
  int code = exit_decryption;
  if (job.any_text) {
    if (auto f = read_first_readable(job, request, code)) return report(*f);
  }
  for (const auto& p : job.pieces) {
    if (p.kind != packet_kind::key) continue;
    const int added = offer_keys(job.in_fd, p.span, job.input);
    if (added != exit_ok && code == exit_ok) code = added;
  }
  if (!job.any_text) {
    // Keys alone are no text: nothing was decrypted or verified.
    return report(failure{exit_decryption, std::string("File '")
                                               .append(printable_name(job.input))
                                               .append("' holds no message to decrypt or verify; "
                                                       "nothing was written to '")
                                               .append(printable_name(job.output))
                                               .append("'.")});
  }
  return code;
}
