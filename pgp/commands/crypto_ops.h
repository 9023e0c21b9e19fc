// The message commands: encrypt and sign (-e, -s and their mixes), and
// reading a received file (decrypt, verify, or take the keys it holds).
// Each returns the exit code; the output file is replaced only on success.
#pragma once

#include "base/request.h"

// -e, -s, -se with -a and -t: "-ea +force msg -o msg uid..." replaces msg
// by its armoured encryption for each user ID; "-sta +clearsig=on FILE"
// writes the clear-signed text to FILE with the extension ".asc".
int run_protect(const pgp_request& request);

// "IN [OUT]": decrypts or verifies each armoured block of IN (mail text
// around them is skipped) and writes the plain texts, in order, to OUT (IN
// without its extension when OUT is missing); offers to add the keys of
// any key block to the default keyring.
int run_read_input(const pgp_request& request);
