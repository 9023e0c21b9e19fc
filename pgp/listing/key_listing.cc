/*
 * Formats key records as fixed-width text: a head naming the ring, a block of lines for each key,
 * then a count. key_listing joins the three for a complete vector; a caller printing as it reads
 * calls them in that same order and supplies its own count. No state is kept between calls.
 */
#include "listing/key_listing.h"

#include <cstdio>
#include <ctime>

#include "platform/files.h"
#include "platform/process.h"
#include "base/printable.h"

std::string pgp_date(long long seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  const std::tm tm = utc_time(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

std::string short_key_id(const key_info& key) {
  const std::string& id = key.key_id;
  // The size test keeps the unsigned subtraction from wrapping on a short ID; 12747AD64604175D
  // gives 4604175D.
  return id.size() > 8 ? id.substr(id.size() - 8) : id;
}

std::string key_lines(const key_info& key) {
  // User IDs start in column 31, under the "User ID" heading.
  static const std::string indent(30, ' ');
  // Disabled wins over invalid when both are set.
  const char flag = key.disabled ? '-' : key.invalid ? '?' : ' ';
  char head[64];
  // With four-digit sizes and eight-digit IDs this comes to 30 characters, the width of the
  // indent.
  std::snprintf(head, sizeof head, "pub%c %4u/%s %s ", flag, key.bits, short_key_id(key).c_str(),
                pgp_date(key.created).c_str());
  std::string out = head;
  std::size_t first_below = 1;
  if (key.revoked) {
    out += "*** KEY REVOKED ***\n";
    // The notice took the first user ID's place, so the loop starts from that one.
    first_below = 0;
  } else {
    out += (key.user_ids.empty() ? std::string() : printable_user_id(key.user_ids.front())) + "\n";
  }
  for (std::size_t i = first_below; i < key.user_ids.size(); ++i) {
    out += indent + printable_user_id(key.user_ids[i]) + "\n";
  }
  return out;
}

std::string key_listing_head(std::string_view ring) {
  return "\nKey ring: '" + printable_name(ring) + "'\nType Bits/KeyID    Date       User ID\n";
}

std::string key_listing_tail(std::size_t count) {
  return count == 1 ? std::string("1 matching key found.\n")
                    : std::to_string(count) + " matching keys found.\n";
}

std::string key_listing(std::string_view ring, const std::vector<key_info>& keys) {
  std::string out = key_listing_head(ring);
  for (const auto& key : keys) out += key_lines(key);
  return out + key_listing_tail(keys.size());
}
