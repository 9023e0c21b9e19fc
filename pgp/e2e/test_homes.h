// Support for sealkit-pgp's end-to-end tests: throwaway GnuPG homes copied
// from homes prepared once per build tree, and ways to run the built
// program with and without a terminal. Linked into a test program, it sets
// LC_ALL=C.UTF-8 and unsets LANGUAGE before main, so that every program a
// test starts (gpg too) runs in that locale whatever the caller's; a run's
// own environment variables come after and may change that.
//
// Prepared homes (keys ed25519/cv25519):
//   alice  Alice's secret key; Bob and Carol certified by her, Dave not
//   bob    Bob's secret key; Alice and Carol certified
//   carol  Carol's secret key with the pass phrase carol_phrase; Alice and
//          Bob certified
//   empty  no keys at all
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

inline constexpr const char* carol_phrase = "carol's long phrase";

// A copy of a prepared home in a short folder (/tmp/g.XXXXXX). The
// destructor stops the home's agent and removes the folder.
class gnupg_home {
 public:
  explicit gnupg_home(const std::string& name);
  ~gnupg_home();
  gnupg_home(const gnupg_home&) = delete;
  gnupg_home& operator=(const gnupg_home&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Waits until no kept listing is being made for the home: sealkit-pgp's
// keeper holds a lock on the home's folder from before the run that
// started it ends until it is done.
void wait_for_keeper(const gnupg_home& home);

// A scratch folder, removed with everything in it.
class scratch_dir {
 public:
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// The armoured public key of alice, bob, carol or dave, and fingerprints.
std::string public_key_file(const std::string& name);
std::string fingerprint(const std::string& name);

struct run_result {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs sealkit-pgp in folder cwd with GNUPGHOME set to the home, without a
// controlling terminal and with standard input from /dev/null.
run_result run_pgp(const gnupg_home& home, const std::string& cwd,
                   const std::vector<std::string>& args);

// Runs sealkit-pgp as the front end's D does ("+force sealkit.tmp msg") on
// the armour in a fresh folder; plain is what it left in msg.
run_result opened(const gnupg_home& home, const std::string& armour, std::string& plain);

// run_pgp with more environment variables (PATH among them).
run_result run_pgp_with_env(const gnupg_home& home, const std::string& cwd,
                            const std::vector<std::string>& args,
                            const std::vector<std::pair<std::string, std::string>>& env);

// run_pgp with a limit on the size of every file written, as a full disk
// would set one: writes beyond it fail (EFBIG).
run_result run_pgp_with_file_limit(const gnupg_home& home, const std::string& cwd,
                                   const std::vector<std::string>& args, std::size_t limit);

// run_pgp that kills (SIGKILL) the gpg it starts on the home with option
// among its arguments, as soon as it runs; killed tells whether it did.
run_result run_pgp_killing_gpg(const gnupg_home& home, const std::string& cwd,
                               const std::vector<std::string>& args, const std::string& option,
                               bool& killed);

// Runs gpg with --homedir on the home; input goes to its standard input.
run_result run_gpg(const std::string& home, const std::vector<std::string>& args,
                   const std::string& input = "");

// sealkit-pgp on a pseudo-terminal that is its controlling terminal, for
// its questions. Standard output can go to a file instead of the terminal.
class pty_session {
 public:
  // file_limit, when not 0, limits the size of every file written, as in
  // run_pgp_with_file_limit.
  pty_session(const gnupg_home& home, const std::string& cwd, const std::vector<std::string>& args,
              const std::string& stdout_file = "", std::size_t file_limit = 0);
  ~pty_session();
  pty_session(const pty_session&) = delete;
  pty_session& operator=(const pty_session&) = delete;

  // Waits until text has appeared since the last expect; false when the
  // program ended (or 30 s passed) without it.
  bool expect(std::string_view text);
  void send_line(std::string_view line);
  // Reads the rest of the output and returns the exit code; -1 (after
  // killing it) when the program went quiet for 30 s without ending.
  int finish();
  const std::string& transcript() const { return transcript_; }

 private:
  bool read_more(int timeout_ms);
  int fd_ = -1;
  int pid_ = -1;
  std::string transcript_;
  std::size_t seen_ = 0;
  bool ended_ = false;  // the terminal's output has ended
};

// Runs any program (argv[0] a full path), input on its standard input.
run_result run_command(const std::vector<std::string>& argv, const std::string& input = "");

std::string read_text(const std::string& path);
void write_text(const std::string& path, const std::string& text);
