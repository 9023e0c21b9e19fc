// Exit codes as PGP 2.6 gave them, so that scripts written for it keep
// working.
#pragma once

#include "sealkit_common.h"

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
  exit_signature_check = status_signature_unchecked,
  exit_decryption = 31,
  // Not in PGP 2.6: the text was written, but nothing protected it from
  // being changed on the way (a warning, as 30 is).
  exit_not_integrity_protected = status_not_integrity_protected,
  exit_other = 127,
};
