/*
 * Writes facts as lines to a descriptor inherited through the environment. open_report_channel
 * sets the one channel that all calls share; until then it is -1 and facts reported or held are
 * dropped. Facts about keys are turned into fields and pass through report_fact to write_line,
 * while held_report keeps finished lines until send.
 */
#include "output/report.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include "platform/files.h"
#include "platform/process.h"


namespace {

int channel = -1;

// An ID with no matching state counts as usable; when none is usable the first ID serves, and a
// key without IDs gives an empty string.
std::string first_usable_user_id(const key_info& key) {
  for (std::size_t i = 0; i < key.user_ids.size(); ++i) {
    if (i >= key.user_id_states.size() || key.user_id_states[i].usable) return key.user_ids[i];
  }
  return key.user_ids.empty() ? std::string() : key.user_ids.front();
}

std::vector<std::string> key_fields(const key_info& key, std::string_view user_id) {
  return {key.fingerprint, user_id.empty() ? first_usable_user_id(key) : std::string(user_id)};
}

void write_line(const std::string& line) {
  if (channel < 0) return;
  // One write a line, so that a reader never sees half a fact; a reader
  // that has gone away (EPIPE) costs the run nothing.
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t put = ::write(channel, rest.data(), rest.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    // write may take only part of a line: after 10 of 30 bytes, the loop goes on with the other
    // 20.
    rest.remove_prefix(static_cast<std::size_t>(put));
  }
}

}  // namespace

// The standard streams have work of their own; facts there would be
// mixed into the messages or the output.
std::optional<int> report_descriptor(const char* value) {
  if (auto fd = inherited_output(value)) return *fd;
  return std::nullopt;
}

void open_report_channel() {
  // Read before the variable is removed, since getenv's pointer may not outlive it.
  const std::optional<int> fd = report_descriptor(std::getenv(report_channel::variable));
  forget_variable(report_channel::variable);
  channel = fd.value_or(-1);
}

bool report_channel_open() { return channel >= 0; }

void report_fact(std::string_view word, const std::vector<std::string>& fields) {
  if (channel >= 0) write_line(report_channel::format_line(word, fields));
}

void report_key(std::string_view word, const key_info& key, std::string_view user_id) {
  report_fact(word, key_fields(key, user_id));
}

void report_key(std::string_view word, const std::optional<key_info>& key, std::string_view id) {
  // The empty second field keeps the fact at two fields, as for a known key.
  if (key) report_key(word, *key);
  else report_fact(word, {std::string(id), std::string()});
}

void report_keys_added(const std::vector<std::string>& fingerprints,
                       const std::vector<key_info>& keys, const std::string& keyring) {
  for (const std::string& fpr : fingerprints) {
    std::string user_id;
    for (const key_info& key : keys) {
      if (key.fingerprint == fpr) {
        user_id = first_usable_user_id(key);
        break;
      }
    }
    report_fact(report_channel::key_added, {fpr, keyring, user_id});
  }
}

void held_report::hold(std::string_view word, const key_info& key, std::string_view user_id) {
  hold(word, key_fields(key, user_id));
}

void held_report::hold(std::string_view word, const std::vector<std::string>& fields) {
  // Formatted now, so later changes to the key do not alter the fact.
  if (channel >= 0) lines_.push_back(report_channel::format_line(word, fields));
}

// Lines never sent are dropped with the object.
void held_report::send() {
  for (const std::string& line : lines_) write_line(line);
  lines_.clear();
}
