// The writing end of the report channel (common/sealkit_common.h): the
// facts of what this run really did, one a line, for the program that
// started it. Without a channel every call here does nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/key_info.h"
#include "sealkit_common.h"

// The descriptor that value (SEALKIT_REPORT_FD's text) names, when it is
// one the channel may use: a decimal number above the standard streams,
// open, a pipe or a regular file, opened for writing. Else nothing.
std::optional<int> report_descriptor(const char* value);

// Takes the channel from SEALKIT_REPORT_FD, once, before any program is
// started: the descriptor is closed on exec, so neither gpg nor anything it
// starts holds the pipe, and the variable is removed from the environment,
// so that no child takes a number that means nothing there for a channel.
void open_report_channel();

bool report_channel_open();

// One fact: the word and its fields, escaped as the channel wants.
void report_fact(std::string_view word, const std::vector<std::string>& fields = {});

// A fact about one key: its fingerprint and a user ID (when none is given,
// its first usable one).
void report_key(std::string_view word, const key_info& key, std::string_view user_id = {});
// The same for a key that may not be known; id then stands for it, with
// no user ID.
void report_key(std::string_view word, const std::optional<key_info>& key, std::string_view id);

// KEY_ADDED for each fingerprint, into keyring, named by the key of keys
// that has it (no user ID when none has).
void report_keys_added(const std::vector<std::string>& fingerprints,
                       const std::vector<key_info>& keys, const std::string& keyring);

// Facts held until the work they tell of is done (an output renamed into
// place), so that none is told of a run that failed after all.
class held_report {
 public:
  void hold(std::string_view word, const key_info& key, std::string_view user_id = {});
  void hold(std::string_view word, const std::vector<std::string>& fields);
  void send();  // writes the facts held, once

 private:
  std::vector<std::string> lines_;
};
