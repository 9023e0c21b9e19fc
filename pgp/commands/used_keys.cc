#include "commands/used_keys.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "listing/engine_keys.h"
#include "listing/ring_keys.h"

namespace {

// The key IDs of the message's recipients, as gpg lists them without
// decrypting anything; empty when gpg could not list them.
std::vector<std::string> recipient_key_ids(const gpg_engine& engine, int message_fd) {
  std::vector<std::string> ids;
  // The descriptor was written to before, so its offset may stand at the end, where gpg would read
  // nothing. If it cannot be rewound, no recipients are reported.
  if (lseek(message_fd, 0, SEEK_SET) != 0) return ids;
  gpg_job job;
  job.args = {"--batch", "--list-only", "--decrypt"};
  job.input_fd = message_fd;
  job.on_output = [](std::string_view) {};
  job.on_status = [&](const gpg_status& st) {
    if (st.keyword != "ENC_TO") return;
    std::string id(st.args.substr(0, st.args.find(' ')));
    // A hidden recipient (throw-keyids, hidden-encrypt-to) is all zeros.
    if (id.find_first_not_of('0') == std::string::npos) return;
    // Two packets can name the same key, which should count once.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
  };
  // IDs collected before a failure are dropped, so a partial list is never told as the whole.
  if (!run_gpg(engine, job).ok()) ids.clear();
  return ids;
}

// gpg names the key that the session key was encrypted to, which is often a subkey, so comparing
// the primary ID alone would miss most recipients.
bool has_key_id(const key_info& key, const std::string& id) {
  if (key.key_id == id) return true;
  return std::any_of(key.subkeys.begin(), key.subkeys.end(),
                     [&](const subkey_info& sub) { return sub.key_id == id; });
}

}  // namespace

held_report protection_facts(const gpg_engine& engine, int message_fd, bool encrypted,
                             const std::string& signer) {
  held_report facts;
  if (!report_channel_open()) return facts;
  if (encrypted) {
    const std::vector<std::string> ids = recipient_key_ids(engine, message_fd);
    std::vector<key_info> keys;
    auto each = [&](key_info& key) {
      if (std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return has_key_id(key, id); }))
        keys.push_back(std::move(key));
    };
    if (engine.gnupg1) {
      if (!ids.empty()) list_engine_keys(engine, user_id_pattern(), false, each);
    } else {
      // Key by key: without a current kept listing, one gpg run narrowed to
      // each, where a listing of every key would take a third of a second
      // on 10,000 keys while the output waits; the whole listing is left
      // for the next run (listing_keeper.h).
      for (const std::string& id : ids) {
        if (auto key = home_key_by_fingerprint(id)) keys.push_back(std::move(*key));
      }
    }
    // In the message's order, each key once (two of its subkeys may be there).
    std::vector<std::string> told;
    for (const std::string& id : ids) {
      for (const key_info& key : keys) {
        if (!has_key_id(key, id)) continue;
        if (std::find(told.begin(), told.end(), key.fingerprint) == told.end()) {
          told.push_back(key.fingerprint);
          facts.hold(report_channel::encrypted_for, key);
        }
        break;
      }
    }
  }
  if (!signer.empty()) {
    if (const auto key = home_key_by_fingerprint(signer)) facts.hold(report_channel::signed_by, *key);
    else facts.hold(report_channel::signed_by, std::vector<std::string>{signer, ""});
  }
  return facts;
}
