#include "listing/engine_keys.h"

#include <algorithm>
#include <vector>

#include "base/exit_codes.h"
#include "listing/colon_keys.h"
#include "listing/key_match.h"

failure listing_failed(const gpg_end& end) { return failure{exit_other, end.failure()}; }

namespace {

enum class listing_of { public_keys, secret_keys, public_with_secret };

// One listing run; keys as they come. gpg ends with 2 when nothing
// answers to the query, and says the key was not found: no keys, no fault.
step run_listing(const gpg_engine& engine, listing_of what, const user_id_pattern& pattern,
                 const std::function<void(key_info&)>& each) {
  gpg_job job;
  // GnuPG 1.4 gives fingerprints (of subkeys too) only when asked twice.
  job.args = {"--batch", "--with-colons", "--fixed-list-mode", "--with-fingerprint",
              "--with-fingerprint"};
  if (what == listing_of::public_with_secret) job.args.push_back("--with-secret");
  job.args.push_back(what == listing_of::secret_keys ? "--list-secret-keys" : "--list-keys");
  if (std::string query = pattern.gpg_query(); !query.empty()) job.args.insert(job.args.end(), {"--", query});
  colon_key_reader reader(each);
  line_splitter lines([&](std::string_view line) { reader.line(line); });
  job.on_output = [&](std::string_view piece) { lines.feed(piece); };
  bool nothing_found = false;
  job.on_status = [&](const gpg_status& st) {
    if (st.keyword == "ERROR" && (st.args == "keylist.getkey 9" || st.args == "keylist.getkey 17")) {
      nothing_found = true;
    }
  };
  const gpg_end end = run_gpg(engine, job);
  lines.finish();
  reader.finish();
  if (end.ok()) return std::nullopt;
  if (end.started && end.exited && end.value == 2 &&
      (end.last_message.ends_with("key not found") ||
       end.last_message.ends_with("secret key not available"))) {
    nothing_found = true;
  }
  if (nothing_found && end.exited && end.value == 2) return std::nullopt;
  return listing_failed(end);
}

}  // namespace

step list_engine_keys(const gpg_engine& engine, const user_id_pattern& pattern, bool with_secret,
                      const std::function<void(key_info&)>& each) {
  if (!engine.gnupg1) {
    return run_listing(engine, with_secret ? listing_of::public_with_secret : listing_of::public_keys,
                       pattern, [&](key_info& key) {
                         if (key_matches(key, pattern)) each(key);
                       });
  }
  // GnuPG 1.4 cannot tell the secret keys in a listing of public ones: it
  // lists them by themselves first.
  std::vector<std::string> secret;
  if (with_secret) {
    const step why = run_listing(engine, listing_of::secret_keys, pattern, [&](key_info& key) {
      secret.push_back(key.fingerprint);
    });
    if (why) return why;
  }
  return run_listing(engine, listing_of::public_keys, pattern, [&](key_info& key) {
    if (!key_matches(key, pattern)) return;
    key.secret = std::find(secret.begin(), secret.end(), key.fingerprint) != secret.end();
    each(key);
  });
}
