// The keyring operand of the key commands: which file gpg is given, and
// whether it can be used.
#pragma once

#include <cstddef>
#include <string>

#include "base/request.h"
#include "base/failure.h"
#include "driver/gpg_run.h"
#include "platform/result.h"

// A keyring operand as gpg needs it: absolute (a relative name would be
// looked up inside the GnuPG home) and the real file, since gpg replaces
// the file it writes by renaming a new one over it, which would put a
// plain copy in place of a symbolic link and leave the real keyring
// without the change.
struct ring_choice {
  std::string path;   // absolute, empty for the default keyring
  std::string label;  // as the user wrote it, for messages
  // Why the keyring cannot be used, or nothing; the command using it gives
  // the exit code (usable_ring).
  step error;
};

// The file that path names once every symbolic link is followed; it may
// not exist yet. The system's reason when the links cannot be read or go
// round in a loop.
platform::result<std::string> final_target(std::string path);

// True when path (absolute, as ring_at makes it) is the home's default
// keyring file once its links are followed.
bool is_home_keyring(const std::string& path);

// The keyring given as path, named label in messages.
ring_choice ring_at(const std::string& given, const std::string& label);
// The keyring named by the request's operand at index, else the home's.
ring_choice ring_from(const pgp_request& request, std::size_t index);

// A keyring that cannot be used as it stands fails with code; so does a
// missing one for existing_ring (gpg would create it).
step usable_ring(const ring_choice& ring, int code);
step existing_ring(const ring_choice& ring, int code);

// gpg 2 on the keyring (the home's own when its path is empty).
gpg_engine gpg2_on(const ring_choice& ring);

// Whether the keyring file is a PGP 2.6 keyring, which only GnuPG 1.4
// reads whole.
bool ring_is_pgp2(const ring_choice& ring);
