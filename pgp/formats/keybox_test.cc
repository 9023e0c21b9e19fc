/*
 * Checks the keybox reader against keyboxes built in memory from the bytes up: key fields make a
 * packet body, bodies become packets, packets a keyblock, and a keyblock with its fingerprint
 * table a blob. The fingerprints in the tables are hashed from the same bodies, so table and
 * packets agree unless a case breaks one of them on purpose. The sample keys and blobs are
 * namespace constants built from one another, so each must stay below the ones it uses.
 */
#include "formats/keybox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/sha1.h"
#include "listing/file_pieces.h"

namespace {

std::string u16(unsigned v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string u32(std::uint32_t v) { return u16(v >> 16) + u16(v & 0xffff); }

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) out += {digits[b >> 4], digits[b & 15]};
  return out;
}

// A version 4 key packet's body: algorithm and key fields after version
// and creation time.
std::string key_body(int algorithm, const std::string& fields) {
  // The length 5 is needed: the creation time holds zero bytes, at which a plain literal would
  // end. The algorithm then lands at offset 5 and the fields at 6, where key_packet_bits looks for
  // them.
  return std::string("\x04\x5f\x00\x00\x00", 5) + static_cast<char>(algorithm) + fields;
}
const std::string ed25519_oid = "\x2B\x06\x01\x04\x01\xDA\x47\x0F\x01";
const std::string cv25519_oid = "\x2B\x06\x01\x04\x01\x97\x55\x01\x05\x01";
// 263 bits are the 7 of the leading 0x40 and 8 * 32 for the rest. The reader must answer 255 from
// the curve, not this count.
std::string point() { return u16(263) + "\x40" + std::string(32, '\x11'); }
std::string ecc_body(int algorithm, const std::string& oid) {
  return key_body(algorithm, static_cast<char>(oid.size()) + oid + point());
}
std::string rsa_body(unsigned bits) {
  std::string n((bits + 7) / 8, '\xff');
  // Clears the top bits so that the value has exactly the bits asked for: 3071 gives 384 bytes and
  // a shift of 1, so 0x7f comes first; 2048 gives a shift of 0.
  n[0] = static_cast<char>(0xff >> ((8 - bits % 8) % 8));
  return key_body(1, u16(bits) + n + u16(17) + "\x01\x00\x01");
}

std::string packet(int tag, const std::string& body) {
  // The length byte 0xff says that four length bytes follow, so a packet's header takes six bytes
  // whatever its body's size.
  return static_cast<char>(0xc0 | tag) + std::string("\xff") + u32(static_cast<std::uint32_t>(body.size())) + body;
}
std::string fingerprint_bytes(const std::string& body) {
  // Must hash the same bytes as key_packets does: 0x99, a two-byte length, the body. The packet's
  // tag and header are not part of it.
  const auto d = sha1(std::string("\x99") + u16(static_cast<unsigned>(body.size())) + body);
  return std::string(d.begin(), d.end());
}

// An OpenPGP blob of version 1 whose key table names fprs and whose
// keyblock is keyblock.
std::string blob(const std::vector<std::string>& fprs, const std::string& keyblock, int version = 1) {
  std::string table;
  // 20 + 4 + 2 + 2 bytes, the entry size of 28 that the header states below.
  for (const auto& f : fprs) table += f + u32(0) + u16(0) + u16(0);
  const std::string rest = u16(0) + u16(0) + u16(4) + u16(0) + u16(4) + std::string(20, '\0');
  // The keyblock's offset counts from the blob's start: with two keys it is 20 + 56 + 30 = 106.
  const std::uint32_t at = 20 + static_cast<std::uint32_t>(table.size() + rest.size());
  std::string b = u32(0) + "\x02" + static_cast<char>(version) + u16(0) + u32(at) +
                  u32(static_cast<std::uint32_t>(keyblock.size())) + u16(static_cast<unsigned>(fprs.size())) +
                  u16(28) + table + rest + keyblock + std::string(20, '\0');
  // The blob's length counts its own four bytes, so it can be filled in only once the rest is
  // there.
  return u32(static_cast<std::uint32_t>(b.size())) + b.substr(4);
}
// Of type 1, so keybox_key has to step over it by its length of 32 to reach the keys.
const std::string first_blob = u32(32) + "\x01\x01" + u16(0) + "KBXf" + std::string(20, '\0');

const std::string primary = ecc_body(22, ed25519_oid);
const std::string sub = ecc_body(18, cv25519_oid);
const std::string keyblock = packet(6, primary) + packet(13, "Pat <pat@example.org>") + packet(14, sub);
const std::string good = blob({fingerprint_bytes(primary), fingerprint_bytes(sub)}, keyblock);

TEST(Sha1, StandardVectors) {
  auto h = [](const std::string& s) {
    const auto d = sha1(s);
    return hex(std::string(d.begin(), d.end()));
  };
  EXPECT_EQ(h(""), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
  EXPECT_EQ(h("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  // These 56 bytes leave no room in one 64-byte block for the padding and length, so a second
  // block is needed.
  EXPECT_EQ(h("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983E441C3BD26EBAAE4AA1F95129E5E54670F1");
  EXPECT_EQ(h(std::string(1000000, 'a')), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F");
}

TEST(KeyboxKey, FindsTheKeyByPrimaryOrSubkey) {
  const std::string box = first_blob + blob({fingerprint_bytes(rsa_body(2048))}, packet(6, rsa_body(2048))) + good;
  for (const std::string& fpr : {hex(fingerprint_bytes(primary)), hex(fingerprint_bytes(sub))}) {
    const auto r = keybox_key(box, fpr);
    ASSERT_EQ(r.answer, keybox_answer::found) << fpr;
    EXPECT_EQ(r.key.fingerprint, hex(fingerprint_bytes(primary)));
    EXPECT_EQ(r.key.key_id, r.key.fingerprint.substr(24));
    EXPECT_EQ(r.key.bits, 255u);
    ASSERT_EQ(r.key.subkeys.size(), 1u);
    EXPECT_EQ(r.key.subkeys[0].fingerprint, hex(fingerprint_bytes(sub)));
    EXPECT_EQ(r.key.subkeys[0].bits, 255u);
    EXPECT_TRUE(r.key.user_ids.empty());
  }
  EXPECT_EQ(keybox_key(box, hex(fingerprint_bytes(rsa_body(2048)))).key.bits, 2048u);
  EXPECT_EQ(keybox_key(box, std::string(40, 'A')).answer, keybox_answer::absent);
  // Text that is not 40 upper-case hex digits gives absent before a blob is looked at, not doubt.
  EXPECT_EQ(keybox_key(box, "not a fingerprint").answer, keybox_answer::absent);
}

// A blob that names the key but whose packets do not bear it out is never
// taken at its word.
TEST(KeyboxKey, DoubtsWhatItCannotProve) {
  const std::string fpr = hex(fingerprint_bytes(primary));
  std::string altered = keyblock;
  // Offset 30 follows 6 bytes of packet header, 6 up to the algorithm, 10 of OID with its length
  // and 3 before the point's repeated bytes. The packets can still be walked; only the hash
  // changes.
  altered[30] ^= 1;  // a byte of the primary's point
  std::string cut = good;
  // The stated length now runs past the input, which gives doubt before the key table is read.
  cut.resize(good.size() - 30);
  const std::string unknown_curve = ecc_body(22, "\x2B\x06\x01\x04\x01\xDA\x47\x0F\x02");
  struct {
    const char* what;
    std::string box;
  } cases[] = {
      {"packets that hash to another key",
       blob({fingerprint_bytes(primary), fingerprint_bytes(sub)}, altered)},
      {"a blob of version 2", blob({fingerprint_bytes(primary)}, packet(6, primary), 2)},
      {"a keyblock past the blob", good.substr(0, 12) + u32(0xffff) + good.substr(16)},
      {"a curve not known", blob({fingerprint_bytes(unknown_curve)}, packet(6, unknown_curve))},
      {"a blob cut short", cut},
      {"a subkey first", blob({fingerprint_bytes(primary)}, packet(14, primary))},
  };
  for (const auto& c : cases) {
    // That blob's table names only its own key; asked for fpr it would be absent, and its curve
    // would go untested.
    const std::string wanted = c.what == std::string("a curve not known") ? hex(fingerprint_bytes(unknown_curve)) : fpr;
    EXPECT_EQ(keybox_key(c.box, wanted).answer, keybox_answer::doubt) << c.what;
  }
  // Asked for by its sound subkey, a blob whose primary does not hash to
  // the table's would name the signer by a fingerprint no key has.
  EXPECT_EQ(keybox_key(cases[0].box, hex(fingerprint_bytes(sub))).answer, keybox_answer::doubt);
}

TEST(KeyPacketBits, AsGpgCountsThem) {
  EXPECT_EQ(key_packet_bits(rsa_body(2048)), 2048u);
  EXPECT_EQ(key_packet_bits(rsa_body(3071)), 3071u);
  // A length that claims more bits than the value has: the value counts.
  std::string padded = key_body(17, u16(1032) + std::string(1, '\0') + std::string(128, '\x80'));
  // The zero byte in front is passed over, leaving 128 bytes with the top bit set: 8 * 127 + 8 =
  // 1024.
  EXPECT_EQ(key_packet_bits(padded), 1024u);
  // An OID with a zero byte in it could not be passed as a plain literal like this one, as it
  // would end there.
  EXPECT_EQ(key_packet_bits(ecc_body(19, "\x2A\x86\x48\xCE\x3D\x03\x01\x07")), 256u);
  EXPECT_EQ(key_packet_bits(key_body(1, u16(2048) + "\xff")), std::nullopt);  // cut short
  EXPECT_EQ(key_packet_bits(key_body(27, std::string(32, 'x'))), std::nullopt);
  // (Built by append: GCC 12 misreads a literal plus a string as an
  // overlapping copy.)
  std::string version5(1, '\x05');
  // With a std::string the 1 is a start offset, so this copies everything after the version byte
  // and only the version differs.
  version5.append(primary, 1);
  EXPECT_EQ(key_packet_bits(version5), std::nullopt);
}

TEST(KeyboxWholeBlobs, CutsAtTheLastWholeBlob) {
  const std::string two = first_blob + good;
  EXPECT_EQ(keybox_whole_blobs(two, false), two.size());
  // One byte short, the second blob is left for the next piece, and the cut falls at 32, the first
  // one's end.
  EXPECT_EQ(keybox_whole_blobs(two.substr(0, two.size() - 1), true), first_blob.size());
  EXPECT_EQ(keybox_whole_blobs(two.substr(0, 3), true), 0u);
  EXPECT_EQ(keybox_whole_blobs(u32(4) + "xxxx", true), pieces_broken);
  // The limit is tested before the length is held against the bytes at hand; otherwise an
  // oversized blob would only look unfinished.
  EXPECT_EQ(keybox_whole_blobs(u32(keybox_blob_limit + 1), true), pieces_broken);
}

}  // namespace
