// What the menu program and its PGP command must agree on: the PGP
// command's exit statuses and what the menu calls them, the names of the
// menu's work files, and the report channel. Both programs include
// this one header, so neither can drift from the other.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The exit statuses of the PGP command, as PGP 2.6 gave them, so that
// scripts written for it keep working.
enum exit_code : int {
  exit_ok = 0,
  exit_bad_file = 1,
  exit_file_not_found = 2,
  exit_unknown_file_error = 3,
  exit_not_in_batch = 4,
  exit_bad_arguments = 5,
  exit_interrupted = 6,
  exit_out_of_memory = 7,
  exit_key_add = 12,
  exit_key_extract = 13,
  exit_key_view = 15,
  exit_key_remove = 16,
  exit_key_disable = 18,  // also key signing and revocation
  exit_signature = 20,
  exit_encryption = 21,
  // Decrypt statuses that still wrote the text. 30: the signature is bad
  // or could not be checked. 32 (not in PGP 2.6): nothing protected the
  // text from being changed on the way.
  exit_signature_check = 30,
  // Nothing was decrypted, above all when none of the user's keys opens
  // the block: a reply may quote messages for others.
  exit_decryption = 31,
  exit_not_integrity_protected = 32,
  exit_other = 127,
};

inline constexpr int status_signature_unchecked = exit_signature_check;
inline constexpr int status_not_integrity_protected = exit_not_integrity_protected;
inline constexpr int status_not_decrypted = exit_decryption;

// What SEALKIT says of each status but 0, after "PGP " and before the
// number in brackets, whichever PGP is configured; nullptr for a status
// not named here.
inline const char* pgp_status_words(int status) {
  static constexpr struct {
    int status;
    const char* words;
  } names[] = {
      {exit_bad_file, "found a bad file"},
      {exit_file_not_found, "did not find a file"},
      {exit_unknown_file_error, "had a file error"},
      {exit_not_in_batch, "would not do that in batch mode"},
      {exit_bad_arguments, "was given bad arguments"},
      {exit_interrupted, "was interrupted"},
      {exit_out_of_memory, "ran out of memory"},
      {exit_key_add, "could not add the key"},
      {exit_key_extract, "could not extract the key"},
      {exit_key_view, "could not list the keys"},
      {exit_key_remove, "could not remove the key"},
      {exit_key_disable, "could not disable, revoke or certify the key"},
      {exit_signature, "could not sign"},
      {exit_encryption, "could not encrypt"},
      {exit_signature_check, "found the signature bad or could not check it"},
      {exit_decryption, "could not decrypt"},
      {exit_not_integrity_protected, "found the text not integrity protected"},
      {exit_other, "failed"},
  };
  for (const auto& name : names)
    if (name.status == status) return name.words;
  return nullptr;
}

// The menu's work files, in the current folder under these fixed names.
inline constexpr const char* armour_file = "sealkit.tmp";       // a block taken out of the message
inline constexpr const char* clearsign_input = "pgptemp.txt";   // the message to clear-sign
inline constexpr const char* clearsign_output = "pgptemp.asc";  // its clear-signed form
inline constexpr const char* export_base = "tmpring";           // what PGP is told to export to
inline constexpr const char* export_file = "tmpring.asc";       // what it then writes

// Where the PGP command keeps PGP 2.x keys, in the GnuPG home beside gpg's
// own keyring: its -ka puts version 3 keys there, and its -e finds them.
inline constexpr const char* pgp2_home_keyring = "pgp2-pubring.gpg";

// The report channel: how the PGP command tells SEALKIT what it really did.
//
// SEALKIT opens a pipe before it starts its PGP command and names the pipe's
// write end in the environment variable SEALKIT_REPORT_FD: a descriptor
// number on POSIX, an inherited handle value on Windows. It reads the pipe
// until the PGP command has ended. The PGP command writes one fact per line
// ("\n" ends each), a word and its fields separated by single blanks:
//
//   ENCRYPTED_FOR <fingerprint> <user ID>      one line per key encrypted to
//   SIGNED_BY <fingerprint> <user ID>          the key that made a signature
//   DECRYPTED                                  the block read was encrypted
//   SIGNATURE_CHECKED                          the block read was only signed
//   GOOD_SIGNATURE <fingerprint> <validity> <user ID>
//                                              a signature checked and good, by
//                                              a key of that validity (below)
//   BAD_SIGNATURE <key ID> <user ID>           a signature checked and bad,
//                                              the key as gpg named it
//   NO_PUBLIC_KEY <key ID>                     a signature not checked: its
//                                              key is not on the keyring
//   EXPIRED_KEY <fingerprint> <user ID>        a signature by an expired key
//   REVOKED_KEY <fingerprint> <user ID>        a signature by a revoked key
//   KEY_ADDED <fingerprint> <keyring> <user ID>
//   KEY_POSTED <fingerprint> <user ID>         a key written for posting
//   KEY_DISABLED <fingerprint> <user ID>
//   KEY_REVOKED <fingerprint> <user ID>
//   KEY_REMOVED <fingerprint> <user ID>
//   NOTHING_CHANGED                            the user answered No
//   BLOCK_LINES <first> <last>                 the lines of the input (from 1)
//                                              that the block gpg read stood on
//
// The validity is gpg's word for it: TRUST_UNDEFINED, TRUST_NEVER,
// TRUST_MARGINAL, TRUST_FULLY or TRUST_ULTIMATE. A key ID is 16 hex digits
// or a whole fingerprint, whichever gpg gave; the user ID of a signature
// fact is the one gpg named (empty when it named none).
//
// Every field is escaped as terminal text is: a backslash becomes "\\", C0
// controls and DEL become "\xNN" (lower-case hex); in every field but the
// last a blank also becomes "\x20", so that only the last field (the user
// ID) holds blanks. The PGP command closes the descriptor before it starts
// another program, so no grandchild holds the pipe open.
//
// A reader uses whatever lines arrive and skips words it does not know; a
// PGP command that writes nothing leaves the reader to its fallback.
namespace report_channel {

inline constexpr const char* variable = "SEALKIT_REPORT_FD";

inline constexpr std::string_view encrypted_for = "ENCRYPTED_FOR";
inline constexpr std::string_view signed_by = "SIGNED_BY";
inline constexpr std::string_view decrypted = "DECRYPTED";
inline constexpr std::string_view signature_checked = "SIGNATURE_CHECKED";
inline constexpr std::string_view good_signature = "GOOD_SIGNATURE";
inline constexpr std::string_view bad_signature = "BAD_SIGNATURE";
inline constexpr std::string_view no_public_key = "NO_PUBLIC_KEY";
inline constexpr std::string_view expired_key = "EXPIRED_KEY";
inline constexpr std::string_view revoked_key = "REVOKED_KEY";
inline constexpr std::string_view key_added = "KEY_ADDED";
inline constexpr std::string_view key_posted = "KEY_POSTED";
inline constexpr std::string_view key_disabled = "KEY_DISABLED";
inline constexpr std::string_view key_revoked = "KEY_REVOKED";
inline constexpr std::string_view key_removed = "KEY_REMOVED";
inline constexpr std::string_view nothing_changed = "NOTHING_CHANGED";
inline constexpr std::string_view block_lines = "BLOCK_LINES";

// GOOD_SIGNATURE's validities.
inline constexpr std::string_view trust_undefined = "TRUST_UNDEFINED";
inline constexpr std::string_view trust_never = "TRUST_NEVER";
inline constexpr std::string_view trust_marginal = "TRUST_MARGINAL";
inline constexpr std::string_view trust_fully = "TRUST_FULLY";
inline constexpr std::string_view trust_ultimate = "TRUST_ULTIMATE";

// One field as it goes on the line; last is true for the line's last field.
inline std::string escape_field(std::string_view text, bool last) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte < 0x20 || byte == 0x7f || (byte == ' ' && !last)) {
      out += "\\x";
      out += hex[byte >> 4];
      out += hex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

// The text behind an escaped field. A backslash that starts no escape
// stands for itself.
inline std::string unescape_field(std::string_view field) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 1 < field.size() && field[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] == 'x' &&
               digit(field[i + 2]) >= 0 && digit(field[i + 3]) >= 0) {
      out += static_cast<char>(digit(field[i + 2]) * 16 + digit(field[i + 3]));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// One fact's line, "\n" included: the word, then the fields in order.
inline std::string format_line(std::string_view word, const std::vector<std::string>& fields) {
  std::string line(word);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    line += ' ';
    line += escape_field(fields[i], i + 1 == fields.size());
  }
  line += '\n';
  return line;
}

// One fact as read back: the word and its fields, still escaped.
struct fact {
  std::string word;
  std::vector<std::string> fields;
};

// How many fields follow the word; -1 for a word this contract does not
// name.
inline int field_count(std::string_view word) {
  if (word == nothing_changed || word == decrypted || word == signature_checked) return 0;
  if (word == no_public_key) return 1;
  if (word == key_added || word == good_signature) return 3;
  for (std::string_view two : {encrypted_for, signed_by, bad_signature, expired_key, revoked_key,
                               key_posted, key_disabled, key_revoked, key_removed, block_lines})
    if (word == two) return 2;
  return -1;
}

// The facts of a whole report, in order. A line with an unknown word, or
// with fewer fields than its word has, is skipped; the last field takes the
// rest of the line.
inline std::vector<fact> parse(std::string_view report) {
  std::vector<fact> facts;
  while (!report.empty()) {
    const std::size_t end = report.find('\n');
    std::string_view line = report.substr(0, end);
    report.remove_prefix(end == std::string_view::npos ? report.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t blank = line.find(' ');
    fact f;
    f.word = std::string(line.substr(0, blank));
    const int count = field_count(f.word);
    if (count < 0) continue;
    std::string_view rest =
        blank == std::string_view::npos ? std::string_view{} : line.substr(blank + 1);
    for (int i = 0; i < count; ++i) {
      if (i + 1 == count) {
        f.fields.emplace_back(rest);
        rest = {};
        break;
      }
      const std::size_t next = rest.find(' ');
      if (next == std::string_view::npos) break;
      f.fields.emplace_back(rest.substr(0, next));
      rest.remove_prefix(next + 1);
    }
    if (static_cast<int>(f.fields.size()) == count) facts.push_back(std::move(f));
  }
  return facts;
}

}  // namespace report_channel
