#include "commands/pgp_report.h"

#include <cctype>

#include "sealkit_common.h"

std::vector<pgp_fact> read_pgp_report(std::string_view report) {
  std::vector<pgp_fact> facts;
  for (const report_channel::fact& line : report_channel::parse(report)) {
    pgp_fact f;
    f.word = line.word;
    if (!line.fields.empty()) f.fingerprint = report_channel::unescape_field(line.fields.front());
    if (line.fields.size() >= 2) f.user_id = line.fields.back();
    if (line.fields.size() == 3) {
      std::string middle = report_channel::unescape_field(line.fields[1]);
      (f.word == report_channel::good_signature ? f.validity : f.keyring) = std::move(middle);
    }
    facts.push_back(std::move(f));
  }
  return facts;
}

bool reported(const std::vector<pgp_fact>& facts, std::string_view word) {
  for (const pgp_fact& f : facts)
    if (f.word == word) return true;
  return false;
}

std::string key_id_of(const pgp_fact& fact) {
  std::string id = fact.fingerprint;
  for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A v4 key's ID is its fingerprint's low 64 bits, a v5 or v6 key's its
  // high 64 bits; a PGP 2.x key's MD5 fingerprint does not hold its ID at
  // all, so it, like any length not known, is shown whole. 16 digits are a
  // key ID already (a signer whose key is not on the ring).
  if (id.size() == 40) id.erase(0, 24);
  if (id.size() == 64) id.resize(16);
  return id.size() == 16 ? "0x" + id : id;
}

std::string key_name(const pgp_fact& fact) { return fact.user_id + " (" + key_id_of(fact) + ")"; }

std::string key_names(const std::vector<pgp_fact>& facts, std::string_view word) {
  std::string names;
  for (const pgp_fact& f : facts) {
    if (f.word != word) continue;
    if (!names.empty()) names += ", ";
    names += key_name(f);
  }
  return names;
}
