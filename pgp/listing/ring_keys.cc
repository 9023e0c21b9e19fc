#include "listing/ring_keys.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "platform/dirs.h"
#include "platform/files.h"
#include "platform/process.h"
#include "listing/colon_keys.h"
#include "listing/engine_keys.h"
#include "listing/key_index.h"
#include "driver/gpg_run.h"
#include "listing/key_match.h"
#include "output/safe_output.h"
#include "output/messages.h"

namespace {

// The kept listing: "MAGIC <stamp length>\n", the stamp, gpg's lines, and
// a trailer of fixed length with the time it holds until (0: no limit),
// written last, so that a listing cut short is never taken.
constexpr std::string_view kept_magic = "sealkit-pgp kept listing 2 ";
constexpr std::string_view kept_trailer = "end of kept listing ";
constexpr std::size_t kept_trailer_size = 20 + 20 + 1;

const std::string kept_name = "sealkit-pgp-keys.cache";
std::string kept_path() { return gnupg_home() + "/" + kept_name; }

// The options files that gpg may read for the home, whether they are
// there or not: the system-wide ones, the home's gpg.conf and its versioned
// forms (gpg.conf-2.2 and the like, which gpg takes before gpg.conf: every
// one found, whatever gpg's version), and common.conf, which newer gpg reads.
std::vector<std::string> options_files(const std::string& home) {
  std::vector<std::string> files = gnupg_system_options_files(gpg_program());
  files.push_back(home + "/gpg.conf");
  files.push_back(home + "/common.conf");
  std::vector<std::string> versioned;
  // Through the file service: on Windows a home outside the ANSI code
  // page (a user's name in %APPDATA%) is read by its UTF-16 name.
  for (const std::string& name : names_in_folder(home).value_or({})) {
    if (name.starts_with("gpg.conf-")) versioned.push_back(home + "/" + name);
  }
  std::sort(versioned.begin(), versioned.end());
  files.insert(files.end(), versioned.begin(), versioned.end());
  return files;
}

// What the home's listing depends on, as one text (a change to any of it
// makes a kept listing useless), and whether a listing may be kept at all:
// not when options bring in keys or trust the stamp does not cover (further
// keyrings: keyring, primary-keyring; another trust database:
// trustdb-name; keyboxd). One pass: the home's folder is read once for its
// options files, and each is stamped and read once.
struct home_state {
  std::string stamp;
  bool may_be_kept = true;
};

home_state read_home_state(const std::string& home) {
  home_state state;
  if (path_exists(home + "/public-keys.d")) state.may_be_kept = false;
  auto stamp = [&](const std::string& path) {
    state.stamp.append(path).push_back(' ');
    state.stamp.append(file_identity(path)).push_back('\n');
  };
  for (const std::string& path : {gpg_program(), home + "/pubring.kbx", home + "/pubring.gpg",
                                  home + "/trustdb.gpg", home + "/tofu.db"}) {
    stamp(path);
  }
  for (const std::string& name : options_files(home)) {
    stamp(name);
    if (!state.may_be_kept) continue;
    const auto fd = open_to_read(name);
    if (!fd) {
      // One that is there but cannot be read here may still be gpg's.
      if (!fd.missing()) state.may_be_kept = false;
      continue;
    }
    // Options files are small; a large one is not looked through.
    const auto size = regular_file_size(fd->get());
    const auto text = size && *size <= (1 << 16) ? bytes_at(fd->get(), 0, *size)
                                                 : platform::result<std::string>(platform::failed{});
    if (!text) {
      state.may_be_kept = false;
      continue;
    }
    // Any mention, even in a comment, is taken as further keys. gpg takes
    // no abbreviated option names here (nor "options" or "homedir").
    for (const char* word : {"keyring", "trustdb-name", "keyboxd"}) {
      if (text->find(word) != std::string::npos) state.may_be_kept = false;
    }
  }
  return state;
}

// gpg says "no key" for a query that nothing answers to, with exit 2.
struct listing_marks {
  bool nothing_found = false;
  bool other_error = false;
};

step listing_failure(const gpg_end& end, const listing_marks& marks) {
  if (end.ok()) return std::nullopt;
  if (end.exited && end.value == 2 && marks.nothing_found && !marks.other_error) return std::nullopt;
  return listing_failed(end);
}

// One listing run of gpg; its lines go to each_line as they come.
step run_listing(const std::vector<std::string>& options, bool secret, const std::string& query,
                 const std::function<void(std::string_view)>& each_line) {
  gpg_job job;
  job.args = {"--batch", "--with-colons", "--fixed-list-mode"};
  job.args.insert(job.args.end(), options.begin(), options.end());
  job.args.push_back(secret ? "--list-secret-keys" : "--list-keys");
  if (!query.empty()) job.args.insert(job.args.end(), {"--", query});
  listing_marks marks;
  line_splitter lines(each_line);
  job.on_output = [&](std::string_view piece) { lines.feed(piece); };
  job.on_status = [&](const gpg_status& st) {
    if (st.keyword != "ERROR") return;
    if (st.args == "keylist.getkey 9" || st.args == "keylist.getkey 17") marks.nothing_found = true;
    else marks.other_error = true;
  };
  const gpg_end end = run_gpg(gpg_program(), job);
  lines.finish();
  return listing_failure(end, marks);
}

// The kept listing, open, when it may be used now: its stamp is the
// home's and its time has not run out; or, without a stamp, any whole one,
// current or not. [at, end) are gpg's lines.
std::optional<unique_fd> open_kept(const std::string* stamp, std::uint64_t& at, std::uint64_t& end) {
  auto opened = open_to_read_no_follow(kept_path());
  if (!opened) return std::nullopt;
  unique_fd fd = std::move(*opened);
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !owned_by_user(fd.get())) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size < kept_magic.size() + kept_trailer_size) return std::nullopt;
  const auto tail = bytes_at(fd.get(), size - kept_trailer_size, size);
  if (!tail || !tail->starts_with(kept_trailer) || tail->back() != '\n') return std::nullopt;
  long long until = 0;
  if (std::sscanf(tail->c_str() + kept_trailer.size(), "%20lld", &until) != 1) return std::nullopt;
  if (stamp && until != 0 && std::time(nullptr) >= until) return std::nullopt;
  const auto head = bytes_at(fd.get(), 0, std::min<std::uint64_t>(size, 64));
  if (!head || !head->starts_with(kept_magic)) return std::nullopt;
  const auto line_end = head->find('\n');
  if (line_end == std::string::npos) return std::nullopt;
  unsigned long long length = 0;
  long long made = 0;
  if (std::sscanf(head->c_str() + kept_magic.size(), "%llu %lld", &length, &made) != 2) return std::nullopt;
  // Validity is gpg's at the time it listed: a listing made later than now
  // (the clock was set back since) may call a key expired that is not.
  if (stamp && made > std::time(nullptr)) return std::nullopt;
  const std::uint64_t stamp_at = line_end + 1;
  if (length > size || stamp_at + length > size - kept_trailer_size) return std::nullopt;
  if (stamp) {
    const auto kept_stamp = bytes_at(fd.get(), stamp_at, stamp_at + length);
    if (!kept_stamp || *kept_stamp != *stamp) return std::nullopt;
  }
  at = stamp_at + length;
  end = size - kept_trailer_size;
  return fd;
}

// Collects a listing into a new file beside the kept one; it takes the
// old one's place only when gpg's listing was whole.
class kept_writer {
 public:
  kept_writer(const std::string& stamp, long long made) {
    // A killed run leaves its new file; only a run that makes a listing
    // makes one, so this is where they are swept.
    remove_stale_work_files(gnupg_home(), kept_name + ".", ".new");
    temp_ = kept_path() + "." + std::to_string(own_process_id()) + ".new";
    remove_file(temp_);
    if (auto made = create_private_file(temp_)) fd_ = std::move(*made);
    buffer_.append(kept_magic).append(std::to_string(stamp.size())).append(" ");
    buffer_.append(std::to_string(made)).append("\n").append(stamp);
  }
  ~kept_writer() {
    if (fd_.get() >= 0) remove_file(temp_);
  }
  kept_writer(const kept_writer&) = delete;
  kept_writer& operator=(const kept_writer&) = delete;

  void line(std::string_view line) {
    if (fd_.get() < 0) return;
    buffer_.append(line).push_back('\n');
    if (buffer_.size() >= (1 << 16)) flush();
  }
  // Puts the listing in place; a listing that cannot be kept is dropped
  // without a word: it only saves time.
  void commit(long long valid_until) {
    if (fd_.get() < 0) return;
    char trailer[kept_trailer_size + 1];
    std::snprintf(trailer, sizeof trailer, "%s%020lld\n", std::string(kept_trailer).c_str(),
                  valid_until);
    buffer_.append(trailer, kept_trailer_size);
    flush();
    // Over the old one in one step (on Windows too, where a reader's open
    // shares deletion); when it fails the old one stays as it was.
    if (!failed_ && rename_into_place(temp_, kept_path())) fd_ = unique_fd();
  }

 private:
  void flush() {
    if (!failed_ && !write_fully(fd_.get(), buffer_)) failed_ = true;
    buffer_.clear();
  }
  std::string temp_;
  unique_fd fd_;
  std::string buffer_;
  bool failed_ = false;
};

// The time a listing made at `made` holds until, 0 for no limit.
long long valid_until(const colon_key_reader& reader) {
  long long until = reader.trust_next_check();
  const long long expiry = reader.earliest_expiry();
  if (expiry > 0 && (until == 0 || expiry < until)) until = expiry;
  return until;
}

struct keeping {
  step why;                  // gpg's failure, nothing when it listed
  bool trust_stale = false;  // not kept: gpg brought its trust up to date
};

// Lists the home's whole keyring into reader and keeps the listing,
// stamped with stamp, the home's state taken before gpg listed: it takes
// the old one's place (by rename, whole) only when the state is still that
// afterwards, so a listing made across a change is never kept as current.
keeping list_and_keep(const std::string& home, const std::string& stamp, colon_key_reader& reader) {
  const long long made = std::time(nullptr);
  reader.expiries_after(made);
  kept_writer writer(stamp, made);
  keeping result;
  result.why = run_listing({}, false, {}, [&](std::string_view line) {
    writer.line(line);
    reader.line(line);
  });
  reader.finish();
  result.trust_stale = reader.trust_stale();
  // gpg may have brought its trust database up to date while listing, or
  // another program changed the keyring meanwhile: such a listing is not
  // kept, the next one will be.
  if (!result.why && !result.trust_stale) {
    if (const home_state after = read_home_state(home); after.may_be_kept && after.stamp == stamp) {
      writer.commit(valid_until(reader));
    }
  }
  return result;
}

// Set when this run asked gpg for keys of a home that may keep its listing
// but had no current one.
bool listing_wanted = false;

// Calls outdated with the keys that answer to pattern in the home's kept
// listing, whatever its stamp; with none when there is none.
void tell_outdated(const user_id_pattern& pattern,
                   const std::function<void(std::vector<key_info>&)>& outdated) {
  if (!outdated) return;
  std::vector<key_info> keys;
  std::uint64_t at = 0, end = 0;
  if (auto kept = open_kept(nullptr, at, end)) {
    file_keys_matching(kept->get(), at, end, pattern,
                       [&](key_info& key) { keys.push_back(std::move(key)); });
  }
  outdated(keys);
}

}  // namespace

step list_ring_keys(const std::string& ring, const user_id_pattern& pattern,
                    const std::function<void(key_info&)>& each,
                    const std::function<void(std::vector<key_info>&)>& outdated) {
  auto matching = [&](key_info& key) {
    if (key_matches(key, pattern)) each(key);
  };
  colon_key_reader reader(matching);
  const std::string home = gnupg_home();
  if (!ring.empty()) {
    const step why = run_listing(keyring_options(ring), false, pattern.gpg_query(),
                                 [&](std::string_view line) { reader.line(line); });
    reader.finish();
    return why;
  }
  const home_state state = read_home_state(home);
  if (!state.may_be_kept) {
    const step why = run_listing({}, false, pattern.gpg_query(),
                                 [&](std::string_view line) { reader.line(line); });
    reader.finish();
    return why;
  }
  const std::string& stamp = state.stamp;
  std::uint64_t at = 0, end = 0;
  if (auto kept = open_kept(&stamp, at, end)) {
    if (file_keys_matching(kept->get(), at, end, pattern, each)) return std::nullopt;
    // Cut short while it was read: stale, and a fresh listing follows.
  }
  // A look-up asks gpg for its own keys alone (a full listing of 10,000
  // keys takes a third of a second) and leaves the whole listing to be
  // kept for the next run once this one is done; the whole keyring is
  // listed, and kept, here for a listing of every key, or where gpg's
  // search could miss one.
  if (gpg_search_finds_all(pattern)) {
    listing_wanted = true;
    tell_outdated(pattern, outdated);
    const step why = run_listing({}, false, pattern.gpg_query(),
                                 [&](std::string_view line) { reader.line(line); });
    reader.finish();
    return why;
  }
  return list_and_keep(home, stamp, reader).why;
}

bool kept_listing_wanted() { return listing_wanted; }

void make_kept_listing() {
  const std::string home = gnupg_home();
  // A second try for a home whose first listing brought its trust
  // database up to date: that listing is not kept, the next one is.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const home_state state = read_home_state(home);
    if (!state.may_be_kept) return;
    std::uint64_t at = 0, end = 0;
    if (open_kept(&state.stamp, at, end)) return;  // another run kept it meanwhile
    colon_key_reader reader([](key_info&) {});
    const keeping kept = list_and_keep(home, state.stamp, reader);
    if (kept.why || !kept.trust_stale) return;
  }
}

namespace {

// The key of home_key_by_fingerprint; with signing (the fingerprint of
// the key that made a signature, this one's primary or one of its
// subkeys), an outdated kept listing that holds both answers for want of a
// current one, its user IDs dropped: what a key's fingerprint fixes (its
// size, its ID, its subkeys' sizes) no change to the keyring changes.
std::optional<key_info> key_by_fingerprint(std::string_view fingerprint,
                                           std::optional<std::string_view> signing,
                                           const fixed_key_source& fixed) {
  std::optional<key_info> found;
  auto take = [&](key_info& key) {
    if (found) return;
    bool match = key.fingerprint == fingerprint || key.key_id == fingerprint;
    for (const auto& sub : key.subkeys) match = match || sub.fingerprint == fingerprint || sub.key_id == fingerprint;
    if (match) found = std::move(key);
  };
  // A key whose fingerprints are both the signature's: what they fix is
  // right whatever the keyring holds now.
  auto holds_signer = [&](std::optional<key_info>& key) {
    if (!key) return false;
    bool holds = key->fingerprint == *signing;
    for (const auto& sub : key->subkeys) holds = holds || sub.fingerprint == *signing;
    if (!holds) return false;
    key->user_ids.clear();
    key->user_id_states.clear();
    return true;
  };
  const std::string home = gnupg_home();
  if (const home_state state = read_home_state(home); state.may_be_kept) {
    std::uint64_t at = 0, end = 0;
    if (auto kept = open_kept(&state.stamp, at, end)) {
      if (file_key_by_fingerprint(kept->get(), at, end, fingerprint, found)) return found;
    } else {
      listing_wanted = true;
      if (signing) {
        if (auto old = open_kept(nullptr, at, end)) {
          std::optional<key_info> key;
          file_key_by_fingerprint(old->get(), at, end, fingerprint, key);
          if (holds_signer(key)) return key;
        }
        if (fixed) {
          if (auto key = fixed(home, fingerprint); holds_signer(key)) return key;
        }
      }
    }
  }
  colon_key_reader reader(take);
  if (run_listing({}, false, std::string(fingerprint), [&](std::string_view line) { reader.line(line); })) {
    return std::nullopt;
  }
  reader.finish();
  return found;
}

}  // namespace

std::optional<key_info> home_key_by_fingerprint(std::string_view fingerprint) {
  return key_by_fingerprint(fingerprint, std::nullopt, {});
}

std::optional<key_info> home_signing_key(std::string_view fingerprint, std::string_view signing,
                                         const fixed_key_source& fixed) {
  return key_by_fingerprint(fingerprint, signing, fixed);
}

step list_secret_keys(const user_id_pattern& pattern, const std::function<void(key_info&)>& each) {
  colon_key_reader reader([&](key_info& key) {
    if (key_matches(key, pattern)) each(key);
  });
  const step why = run_listing({}, true, pattern.gpg_query(),
                               [&](std::string_view line) { reader.line(line); });
  reader.finish();
  return why;
}

std::vector<std::string> keyring_options(const std::string& ring) {
  if (ring.empty()) return {};
  // Validity is cached in the home's trust database for all keyrings
  // alike: worked out over a keyring file alone it would count the home's
  // own keys as unknown until the next full check.
  return {"--no-default-keyring", "--keyring", ring, "--no-auto-check-trustdb"};
}

bool options_give_default_recipient() {
  bool given = false;
  for (const std::string& name : options_files(gnupg_home())) {
    const auto opened = open_to_read(name);
    struct stat st {};
    if (!opened || fstat(opened->get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (1 << 16)) continue;
    const auto text = bytes_at(opened->get(), 0, static_cast<std::uint64_t>(st.st_size));
    if (!text) continue;
    // Each file counts as gpg reads it, line by line: a later
    // no-default-recipient undoes an earlier default. Any file counts,
    // as gpg may read any of them; a default gpg does not have makes its
    // encryption fail, never choose a key.
    bool here = false;
    std::string_view rest = *text;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      const auto start = line.find_first_not_of(" \t");
      if (start == std::string_view::npos || line[start] == '#') continue;
      line.remove_prefix(start);
      const std::string_view option = line.substr(0, line.find_first_of(" \t\r="));
      if (option == "default-recipient" || option == "default-recipient-self") here = true;
      else if (option == "no-default-recipient") here = false;
    }
    given = given || here;
  }
  return given;
}
