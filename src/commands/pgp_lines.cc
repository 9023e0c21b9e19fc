// Every command line the system gives PGP.
#include "commands/pgp_lines.h"

namespace {

// Only these two characters separate words; a line end or another whitespace byte stays inside a
// word, unlike with std::isspace.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Adds the typed user ID's words where PGP expects the user ID: each word
// its own argument, as PGP saw them when the whole line was its command
// tail.
void add_user_id(arg_list& args, std::string_view user_id) {
  for (std::string& word : user_id_words(user_id)) args.push_back(std::move(word));
}

arg_list encrypt_with(const char* options, std::string_view message,
                      std::string_view user_id) {
  // Input and output are the same path, so the result takes the message's place. The user ID's
  // words come last; with an empty ID the line ends after the second path.
  arg_list args{options, "+force", std::string(message), "-o", std::string(message)};
  add_user_id(args, user_id);
  return args;
}

}  // namespace

arg_list user_id_words(std::string_view user_id) {
  arg_list words;
  std::size_t i = 0;
  while (i < user_id.size()) {
    while (i < user_id.size() && is_blank(user_id[i])) ++i;
    std::size_t start = i;
    while (i < user_id.size() && !is_blank(user_id[i])) ++i;
    // Trailing blanks leave start and i both at the end, and the test keeps that from adding an
    // empty word. For "bob  " the first round takes positions 0 to 3, the second skips to 5 and
    // adds nothing.
    if (i > start) words.emplace_back(user_id.substr(start, i - start));
  }
  return words;
}

arg_list pgp_encrypt(std::string_view message, std::string_view user_id) {
  return encrypt_with("-ea", message, user_id);
}

arg_list pgp_sign_encrypt(std::string_view message, std::string_view user_id) {
  return encrypt_with("-sea", message, user_id);
}

arg_list pgp_clearsign() { return {"-sta", "+clearsig=on", clearsign_input}; }

arg_list pgp_decrypt(std::string_view message) {
  return {"+force", armour_file, std::string(message)};
}

arg_list pgp_wipe(std::string_view message) { return {"-w", std::string(message)}; }

arg_list pgp_add_key(std::string_view keyring) {
  return {"-ka", armour_file, std::string(keyring)};
}

arg_list pgp_extract_key(std::string_view user_id, std::string_view keyring) {
  arg_list args{"-kxa"};
  add_user_id(args, user_id);
  // Enter alone: an empty user ID in its place, so that PGP asks for it (a
  // name of several words among its answers) and "tmpring" stays the file.
  if (args.size() == 1) args.emplace_back();
  args.push_back(export_base);
  args.emplace_back(keyring);
  return args;
}

arg_list pgp_list_keys(std::string_view keyring) {
  return {"-kv", std::string(keyring)};
}

arg_list pgp_disable_key(std::string_view user_id) {
  arg_list args{"-kd"};
  add_user_id(args, user_id);
  return args;
}

arg_list pgp_disable_key_in(std::string_view user_id, std::string_view keyring) {
  arg_list args = pgp_disable_key(user_id);
  args.emplace_back(keyring);
  return args;
}

arg_list pgp_remove_key(std::string_view user_id, std::string_view keyring) {
  arg_list args{"-kr"};
  add_user_id(args, user_id);
  args.emplace_back(keyring);
  return args;
}
