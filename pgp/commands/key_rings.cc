/*
 * Turns a keyring operand, or the home's default when none was given, into the real file for gpg
 * and decides whether it can be used. Problems are kept in ring_choice.error while the choice is
 * made, and become a failure with the command's own exit code in usable_ring or existing_ring. An
 * empty path stands for the default keyring, but also appears beside an error when links could not
 * be followed, so error has to be tested before path.
 */
#include "commands/key_rings.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "base/exit_codes.h"
#include "base/names.h"
#include "formats/pgp2_keyring.h"
#include "listing/ring_keys.h"
#include "output/messages.h"

namespace {

// The code here is a placeholder: usable_ring keeps only the line.
failure unusable(std::string line) { return failure{exit_other, std::move(line)}; }

}  // namespace

platform::result<std::string> final_target(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    const auto link = is_link(path);
    if (!link) {
      // A missing file is a valid end of the chain, such as a keyring not yet created.
      if (link.missing()) return path;
      return link.failure();
    }
    if (!*link) return path;
    auto target = link_target(path);
    if (!target) return target.failure();
    // A relative target counts from the link's own folder: /k/a.gpg pointing to b.gpg gives
    // /k/b.gpg, wherever the command runs.
    if (!is_absolute_path(*target)) *target = folder_of(path) + "/" + *target;
    path = absolute_path(*target);
  }
  return file_failure(ELOOP);
}

bool is_home_keyring(const std::string& path) {
  const auto home = final_target(absolute_path(default_keyring_path()));
  return !path.empty() && home && path == *home;
}

ring_choice ring_at(const std::string& given, const std::string& label) {
  const auto path = final_target(absolute_path(given));
  ring_choice ring{path ? *path : std::string(), label, {}};
  if (!path) {
    ring.error = unusable("Cannot use key ring '" + label + "': " + path.why() + ".");
    return ring;
  }
  // A missing file passes here; existing_ring refuses it.
  if (kind_of(ring.path) == path_kind::other) {
    ring.error = unusable("Key ring '" + label + "' is not a regular file.");
  }
  return ring;
}

ring_choice ring_from(const pgp_request& request, std::size_t index) {
  if (request.operands.size() > index) return ring_at(request.operands[index], request.operands[index]);
  // GnuPG's own keyring may be a link too; only then is it named to gpg.
  const std::string home_ring = default_keyring_path();
  if (const auto link = is_link(home_ring); link && *link) return ring_at(home_ring, home_ring);
  ring_choice ring{"", home_ring, {}};
  if (kind_of(home_ring) == path_kind::other) {
    ring.error = unusable("Key ring '" + home_ring + "' is not a regular file.");
  }
  return ring;
}

step usable_ring(const ring_choice& ring, int code) {
  if (ring.error) return failure{code, ring.error->line};
  return std::nullopt;
}

step existing_ring(const ring_choice& ring, int code) {
  // This has to come first, since a ring whose links failed has an empty path and would pass the
  // next test as the default keyring.
  if (auto f = usable_ring(ring, code)) return f;
  if (ring.path.empty() || kind_of(ring.path) != path_kind::missing) return std::nullopt;
  return failure{code, "Can't open key ring file '" + ring.label + "'."};
}

gpg_engine gpg2_on(const ring_choice& ring) {
  return gpg2_engine(keyring_options(ring.path), ring.label);
}

bool ring_is_pgp2(const ring_choice& ring) {
  if (ring.path.empty() || ring.error) return false;
  const auto opened = open_to_read(ring.path);
  // The number is only borrowed: opened must outlive the reads below.
  const int fd_number = opened ? opened->get() : -1;
  struct stat st {};
  if (fd_number < 0 || fstat(fd_number, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
    return false;
  }
  const auto head_size = std::min<std::uint64_t>(pgp2_keyring_head, static_cast<std::uint64_t>(st.st_size));
  const auto head = bytes_at(fd_number, 0, head_size);
  return head && is_pgp2_keyring(*head);
}
