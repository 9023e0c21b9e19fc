/*
 * Turns command-line words into a pgp_request, or into a failure carrying exit_bad_arguments and a
 * line for the user. Words holding several options are split first; then one pass fills the
 * request's flags, names and operands, while the key command letter and the wipe flag are held
 * aside. The action is chosen after that pass, so the order of options does not affect it, and
 * conflicting commands are refused there. The first bad option ends parsing.
 */
#include "cli/args.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "base/exit_codes.h"
#include "base/printable.h"

// The cast to unsigned char matters: tolower is undefined for negative values, which a plain char
// above 0x7F can be.
static std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Nothing means the word is neither on nor off; an empty value, as in "+force=", ends up there
// too.
static std::optional<bool> parse_switch(std::string_view value) {
  const std::string v = lower(value);
  if (v == "on" || v == "yes" || v == "1" || v == "true") return true;
  if (v == "off" || v == "no" || v == "0" || v == "false") return false;
  return std::nullopt;
}

// "+name" or "+name=value". Returns an error text, empty when accepted.
static std::string apply_keyword(std::string_view arg, pgp_request& request) {
  std::string_view body = arg.substr(1);
  // A keyword without "=" switches its setting on, so "+force" equals "+force=on".
  std::string_view value = "on";
  if (auto eq = body.find('='); eq != std::string_view::npos) {
    value = body.substr(eq + 1);
    body = body.substr(0, eq);
  }
  const std::string name = lower(body);
  // Returns before the value is looked at, so "+verbose=7" is accepted as well.
  if (name == "verbose") return {};  // our messages have one level
  bool* target = nullptr;
  if (name == "force") target = &request.force;
  else if (name == "batchmode") target = &request.batch;
  else if (name == "armor" || name == "armour") target = &request.armour;
  else if (name == "textmode") target = &request.text;
  else if (name == "clearsig") target = &request.clearsig;
  // Errors quote what was given, which may hold any byte.
  if (!target) return "Unknown keyword: '" + printable_user_id(arg) + "'.";
  // Parsed before the target is written, so a bad value leaves the setting as it was.
  auto on = parse_switch(value);
  if (!on) {
    return "Bad value '" + printable_user_id(value) + "' for '+" + printable_user_id(name) + "'.";
  }
  *target = *on;
  return {};
}

static std::string unsupported(char letter, std::string_view why) {
  return "Option -" + printable_user_id(std::string_view(&letter, 1)) + " is not supported" +
         (why.empty() ? "." : std::string(": ") + std::string(why) + ".");
}

// An option argument holding blanks ("-sta +clearsig=on", as a command
// tail joined without quoting would have given it) is several options.
static std::vector<std::string> split_option_words(const std::vector<std::string>& given) {
  std::vector<std::string> args;
  for (const auto& arg : given) {
    // Words without a leading dash or plus stay whole, which keeps a file name or user ID with
    // blanks in one piece.
    if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '+') || arg.find(' ') == std::string::npos) {
      args.push_back(arg);
      continue;
    }
    std::size_t pos = 0;
    while (pos < arg.size()) {
      // With no blank left, find gives npos and min clamps it to the end. For "-sta +clearsig=on"
      // the cuts are 0 to 4 and 5 to 17; doubled blanks give end == pos and add nothing.
      const std::size_t end = std::min(arg.find(' ', pos), arg.size());
      if (end > pos) args.push_back(arg.substr(pos, end - pos));
      pos = end + 1;
    }
  }
  return args;
}

result<pgp_request> parse_arguments(const std::vector<std::string>& given) {
  pgp_request request;
  // No arguments at all is not an error: the request keeps its default action, usage.
  if (given.empty()) return request;
  const std::vector<std::string> args = split_option_words(given);

  std::optional<char> key_letter;
  bool wipe = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() > 1 && arg[0] == '+') {
      if (auto error = apply_keyword(arg, request); !error.empty()) return failure{exit_bad_arguments, error};
      continue;
    }
    // A lone "-" or "+" and an empty word are too short to be options and become operands.
    if (arg.size() < 2 || arg[0] != '-') {
      request.operands.push_back(arg);
      continue;
    }
    for (std::size_t j = 1; j < arg.size(); ++j) {
      // Letters are folded to lower case, so "-SEA" means the same as "-sea".
      const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(arg[j])));
      switch (letter) {
        case 'e': request.encrypt = true; break;
        case 's': request.sign = true; break;
        case 'a': request.armour = true; break;
        case 't': request.text = true; break;
        case 'w': wipe = true; break;
        case 'h': request.help = true; break;
        case 'o':
        case 'u': {
          if (i + 1 >= args.size()) {
            return failure{exit_bad_arguments, std::string("Option -") + letter + " needs an argument."};
          }
          (letter == 'o' ? request.output : request.signer) = args[++i];
          break;
        }
        case 'k': {
          if (j + 1 >= arg.size()) return failure{exit_bad_arguments, "Option -k needs a key command letter."};
          // The command letter must follow in the same word. For "-kxa", j moves from 1 to 2 for
          // "x", and the loop below reads "a" at 3 and uses up the word. A later -k replaces an
          // earlier one.
          key_letter = static_cast<char>(std::tolower(static_cast<unsigned char>(arg[++j])));
          // Letters after the key command: "a" asks for armour (-kxa),
          // a second "v" only made PGP's listing longer.
          for (++j; j < arg.size(); ++j) {
            const char more = static_cast<char>(std::tolower(static_cast<unsigned char>(arg[j])));
            if (more == 'a') request.armour = true;
            else if (more != 'v') return failure{exit_bad_arguments, unsupported(more, "after -k" + printable_user_id(std::string_view(&*key_letter, 1)))};
          }
          break;
        }
        case 'z':
          return failure{exit_bad_arguments, "Option -z is not accepted: a pass phrase is only read from the terminal."};
        case 'c': return failure{exit_bad_arguments, unsupported(letter, "conventional encryption")};
        case 'b': return failure{exit_bad_arguments, unsupported(letter, "detached signatures")};
        case 'f': return failure{exit_bad_arguments, unsupported(letter, "filter mode")};
        case 'm': return failure{exit_bad_arguments, unsupported(letter, "display mode")};
        case 'p': break;  // GnuPG keeps the file name by itself
        default: return failure{exit_bad_arguments, unsupported(letter, "")};
      }
    }
  }

  // Help overrides conflicting commands and absent operands, but a bad option has already returned
  // its failure above.
  if (request.help) {
    request.action = pgp_action::usage;
    return request;
  }
  if (key_letter) {
    // Armour and text are not refused here, since -kxa sets the same armour flag as -a.
    if (request.encrypt || request.sign || wipe) {
      return failure{exit_bad_arguments, "Key commands (-k) cannot be combined with -e, -s or -w."};
    }
    switch (*key_letter) {
      case 'a': request.action = pgp_action::key_add; break;
      case 'x': request.action = pgp_action::key_extract; break;
      case 'v': request.action = pgp_action::key_view; break;
      case 'd': request.action = pgp_action::key_disable; break;
      case 'r': request.action = pgp_action::key_remove; break;
      case 's': request.action = pgp_action::key_sign; break;
      default:
        return failure{exit_bad_arguments, "Key command -k" + printable_user_id(std::string_view(&*key_letter, 1)) +
                        " is not supported; use gpg for it."};
    }
    // Key commands, and wiping below, return before the operand check, so their handlers must cope
    // with an empty operand list.
    return request;
  }
  if (wipe) {
    if (request.encrypt || request.sign) {
      return failure{exit_bad_arguments, "Wiping after encryption (-w with -e or -s) is not supported."};
    }
    request.action = pgp_action::wipe;
    return request;
  }
  // Only -e or -s selects protect; "-a file" alone still reads its input.
  request.action = (request.encrypt || request.sign) ? pgp_action::protect : pgp_action::read_input;
  if (request.operands.empty()) return failure{exit_bad_arguments, "No file name given."};
  return request;
}

const char* usage_text() {
  return
      "Usage: sealkit-pgp [options] file [user IDs]   (PGP 2.6 command lines over GnuPG)\n"
      "  -e[a]  file [-o out] uid...   encrypt (armoured with -a) for each user ID\n"
      "  -se[a] file [-o out] uid...   sign and encrypt\n"
      "  -s[t][a] file [-o out]        sign; -sta +clearsig=on clear-signs a text\n"
      "  file [out]                    decrypt or verify file into out, add keys in it\n"
      "  -w file                       wipe file and delete it\n"
      "  -ka keyfile [ring]            add the keys in keyfile to the keyring\n"
      "  -kx[a] uid file [ring]        extract a key into file (.asc with -a)\n"
      "  -kv [uid] [ring]              list the keys in the keyring\n"
      "  -kd uid [ring]                revoke your own key, or disable/enable a key\n"
      "  -kr uid [ring]                remove a key from the keyring\n"
      "  -ks uid [ring]                certify a key locally, after its fingerprint\n"
      "  +force  overwrite and remove without asking   +batchmode  never ask\n"
      "  -u uid  sign with this secret key\n"
      "A ring is a keyring file; secret keys come from GNUPGHOME (or ~/.gnupg).\n";
}
