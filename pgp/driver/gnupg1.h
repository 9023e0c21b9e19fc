// GnuPG 1.4 (Debian's gnupg1) as a second engine, for what gpg 2 no
// longer does: version 3 (PGP 2.x) RSA keys, IDEA and MD5. It keeps its
// own keyrings and trust database in the GnuPG home, under names that
// gpg 2 never reads (gpg 2 would take a "secring.gpg" for keys to move
// into its agent), and is only started when those keyrings exist or a
// version 3 key is at hand. It runs through the same driver as gpg 2
// (gpg_run.h): another program, other standing options.
#pragma once

#include <string>
#include <vector>

#include "base/failure.h"
#include "driver/gpg_run.h"

// GnuPG 1.4's files in the home.
struct gnupg1_files {
  std::string pubring;
  std::string secring;
  std::string trustdb;
};
gnupg1_files gnupg1_files_in_home();

// Whether GnuPG 1.4's keyrings are in the home: only then may a command
// that does not name a version 3 key start it.
bool gnupg1_keyrings_exist();

// The line for a command that needs GnuPG 1.4 when gpg1 is not there.
extern const char* const gnupg1_missing;

// GnuPG 1.4 on the home's files or, when pubring is given (absolute), on
// that public keyring with the home's secret keyring. Its program is
// empty, and missing says so, when gpg1 is not installed.
gpg_engine gnupg1_engine(const std::string& pubring = "");

// What an encryption in PGP 2.6's form needs.
struct pgp2_encryption {
  std::string input;                     // the file to encrypt
  int output_fd = -1;                    // the work file, empty
  std::vector<std::string> key_ids;      // the recipients' key fingerprints
  std::string pubring;                   // the keyring that holds them
  bool armour = false;
  bool text = false;
};

// Encrypts the file in PGP 2.6's form (IDEA, old packet headers, no
// integrity packet) with gpg1 in its PGP 2 mode, which needs the input as
// a file. Fails (exit_encryption) with gpg1's reason as the line.
step encrypt_pgp2(const pgp2_encryption& job);
