#include "formats/packet_kind.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PacketKind, TheFirstPacketTellsWhatBinaryDataHolds) {
  using namespace std::string_literals;
  struct row {
    std::string head;
    packet_kind kind;
  } rows[] = {
      {"\x85\x01\x0c\x03"s, packet_kind::encrypted},      // old format, session key (tag 1)
      {"\xc1\x0c\x03"s, packet_kind::encrypted},          // new format, tag 1
      {"\xd2\x20"s, packet_kind::encrypted},              // tag 18, integrity protected
      {"\x90\x0d\x03"s, packet_kind::signed_text},        // one-pass signature
      {"\x89\x01\x15"s, packet_kind::signature},          // a signature alone: detached
      {"\x99\x01\x0d\x04"s, packet_kind::key},            // public key
      {"\x95\x01\xd8"s, packet_kind::key},                // secret key
      {"\xa3\x01"s, packet_kind::other},                  // compressed, indeterminate length
      {"\xcb\x10"s, packet_kind::other},                  // literal data
      {"\xa8\x03PGP\x85\x01\x0c"s, packet_kind::encrypted},  // a marker first is passed over
      {"\xa8\x03PGP"s, packet_kind::none},                // a marker and nothing after it
      {"Hello"s, packet_kind::none},                      // text
      {""s, packet_kind::none},
      {"\xb4\x05"s, packet_kind::none},                   // a user ID packet starts no message
  };
  for (const auto& r : rows) {
    EXPECT_EQ(kind_of_packets(r.head), r.kind) << testing::PrintToString(r.head);
  }
}

TEST(PacketKind, SecretKeyPacketsAnywhereInAKeyStream) {
  using namespace std::string_literals;
  const std::string public_key = "\xc6\x03\x04\x01\x02"s;  // tag 6, 3 bytes
  const std::string user_id = "\xcd\x03" "Bob"s;                // tag 13
  const std::string public_sub = "\xce\x02\x04\x01"s;       // tag 14
  struct row {
    std::string packets;
    bool secret;
  } rows[] = {
      {public_key + user_id + public_sub, false},
      {""s, false},
      {"\xc5\x02\x04\x01"s + user_id, true},                      // secret key (tag 5)
      {public_key + user_id + "\xc7\x02\x04\x01"s, true},         // secret subkey (tag 7)
      {"\x95\x00\x02\x04\x01"s, true},                           // old format, tag 5
      {public_key + "\xcd\x09" "Bob"s, true},                     // cut short: cannot tell
      {public_key + "\xcd\xe1"s, true},                            // partial length
  };
  for (const auto& r : rows) {
    EXPECT_EQ(may_hold_secret_keys(r.packets), r.secret) << testing::PrintToString(r.packets);
  }
}

}  // namespace
