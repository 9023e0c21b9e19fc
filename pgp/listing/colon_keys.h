// gpg's key listing in its machine-readable form (--with-colons), read key
// by key into key_info, as the lines come.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/key_info.h"

class colon_key_reader {
 public:
  explicit colon_key_reader(std::function<void(key_info&)> each) : each_(std::move(each)) {}

  // One line of the listing, without its line end.
  void line(std::string_view line);
  // Hands over the last key, after the last line.
  void finish();

  // What the listing says of how long it holds, in seconds since 1970:
  // the trust database's next check and the earliest expiry of any key,
  // subkey or user ID listed; 0 when there is none.
  long long trust_next_check() const { return trust_next_check_; }
  long long earliest_expiry() const { return earliest_expiry_; }
  // The trust database wants a check: validities listed may be out of date.
  bool trust_stale() const { return trust_stale_; }
  // Only expiries after this time count for earliest_expiry.
  void expiries_after(long long seconds) { expiries_after_ = seconds; }

 private:
  void hand_over();
  std::function<void(key_info&)> each_;
  key_info key_;
  bool have_key_ = false;
  bool want_fpr_ = false;      // the next fpr line is the primary key's
  bool want_sub_fpr_ = false;  // or the last subkey's
  int best_validity_ = -1;
  long long trust_next_check_ = 0;
  long long earliest_expiry_ = 0;
  long long expiries_after_ = 0;
  bool trust_stale_ = false;
};

// A field as gpg writes it, its "\xNN" escapes undone.
std::string unescape_colon_field(std::string_view field);
