// The key commands: -ka, -kx, -kv, -kd, -kr and -ks, each on the keyring file
// given as its last operand or on GnuPG's default keyring, each in a file
// of its own (key_add.cc ...). Each returns the exit code, having reported
// a failure in one line.
#pragma once

#include <string>
#include <string_view>

#include "base/request.h"
#include "formats/armour_blocks.h"

int run_key_add(const pgp_request& request);      // -ka FILE [RING]
int run_key_extract(const pgp_request& request);  // -kx[a] UID NAME [RING]
int run_key_view(const pgp_request& request);     // -kv [UID] [RING]
int run_key_disable(const pgp_request& request);  // -kd UID [RING]
int run_key_remove(const pgp_request& request);   // -kr UID [RING]
int run_key_sign(const pgp_request& request);     // -ks UID [RING]

// For a key block met while reading a file (the span of the open file
// fd): lists its keys and asks
// "Do you want to add this keyfile to keyring '...' (y/N)? "; adds them to
// the default keyring on yes.
int offer_keys(int fd, const armour_span& span, const std::string& source);
