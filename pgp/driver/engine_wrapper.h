// sealkit-pgp as GPGME's engine. GPGME has no keyring option and takes
// gpg's work as done when its status lines end, whatever gpg's exit, so a
// session names this program as its engine: started that way (told by
// environment variables that only a session sets), sealkit-pgp runs gpg
// with "--no-default-keyring --keyring FILE" in front of GPGME's arguments
// when a keyring file is in use, can point gpg's input and output at files
// directly, and adds a last status line telling how gpg ended.
//
// Both sides of that agreement live here: the wrapper's run, and the
// settings and status line that the session side uses.
#pragma once

#include <string>

// When this process was started as its own engine wrapper, runs gpg,
// adds a last status line saying how gpg ended, and never returns (exit
// 127 when gpg cannot be started).
void run_as_engine_if_asked(char** argv);

// The gpg that wrapped runs start.
void engine_use_gpg(const std::string& gpg_path);

// The keyring file (absolute path) of the next wrapped runs; empty for
// GnuPG's default keyring.
void engine_use_keyring(const std::string& ring);

// While set (non-empty), the wrapped gpg is GnuPG 1.4 with its own secret
// keyring and trust database (gnupg1_engine.h): it is started without the
// home's options, which are gpg 2's, and with what PGP 2.x keys need.
void engine_use_gnupg1(const std::string& secret_ring, const std::string& trustdb);

// While set (non-empty), gpg's "--output -" goes straight into this
// existing file instead of GPGME's pipe; what GPGME receives is then empty.
void direct_output_to(const std::string& path);

// While set (non-empty), the one input operand that GPGME gives gpg is
// replaced by this file, and GPGME's own input data must be empty; gpg is
// not run at all when the operand is not there as expected.
void direct_input_from(const std::string& path);

// How the wrapper said gpg's last run ended.
struct engine_end {
  bool told = false;
  bool exited = false;  // else killed by a signal
  int value = 0;        // the exit code or the signal
};

// True, with end filled in, when the status line is the wrapper's report.
bool read_engine_end(const char* keyword, const char* args, engine_end& end);
