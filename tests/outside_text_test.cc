// Text from outside on SEALKIT's own screens: a key listing whose user ID
// and keyring name hold ESC, a raw 0x9B and U+009B (both CSI, to an 8-bit
// and a UTF-8 terminal) is shown as text and leaves the screen as it was,
// whichever form the terminal takes. The PGP double prints the listing raw,
// as a PGP that escapes nothing would.
#include <string>
#include <string_view>

#include "harness/sealkit_steps.h"
#include "harness/screen_session.h"

namespace {

// "2J" after each: a clear screen if any of them acts as CSI.
const std::string hostile = "\x1b[2J \x9b" "2J \xc2\x9b" "2J";
const std::string listing = "Marker line above the keys\n"
                            "Key ring: '/k/" + hostile + ".pgp'\n"
                            "pub   255/4604175D 2026/12/25 Mallory " + hostile + " <m@x>\n"
                            "1 matching key found.\n";

TEST(OutsideText, ControlsInAKeyListingAreShownNotObeyed) {
  const struct {
    const char* what;
    const char* locale;
    const char* charset;  // SEALKIT_CHARSET, or null
    // How row 2 reads: ESC always escaped; U+009B escaped for UTF-8, the
    // raw byte for 8-bit (0xC2 there is a glyph of its own, ┬).
    std::string_view ring_row;
  } cases[] = {
      {"UTF-8 terminal", "C.UTF-8", nullptr, "Key ring: '/k/\\x1b[2J \xef\xbf\xbd" "2J \\xc2\\x9b2J.pgp'"},
      {"8-bit terminal", "C", "cp437", "Key ring: '/k/\\x1b[2J \\x9b2J \xe2\x94\xac\\x9b2J.pgp'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    screen_session s;
    write_standard_folder(s);
    s.set_locale(c.locale);
    if (c.charset) s.set_env("SEALKIT_CHARSET", c.charset);
    s.write_file("listing.txt", listing);
    s.write_config(s.make_double("editor"), "NOS",
                   s.make_double("pgp", "if [ \"$1\" = -kv ]; then cat listing.txt; fi"), "pubring.pgp");
    ASSERT_TRUE(enter_menu(s));
    const std::size_t mark = s.output_size();
    s.type("l");
    ASSERT_TRUE(s.wait_for_text("emove a key"));
    // Nothing cleared the screen or moved the cursor back: the rows stand
    // in order, the first one still there.
    EXPECT_EQ(s.row_text(1).substr(0, 26), "Marker line above the keys");
    const std::string ring = s.row_text(2);
    EXPECT_EQ(ring.substr(0, c.ring_row.size()), c.ring_row) << ring;
    EXPECT_NE(s.row_text(3).find("Mallory "), std::string::npos);
    EXPECT_EQ(s.row_text(4).substr(0, 21), "1 matching key found.");
    // No control went out as it came, in either form.
    const std::string out = s.output_since(mark);
    EXPECT_EQ(out.find("\x1b[2J \x9b"), std::string::npos);
    EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos);
    if (c.charset) {
      EXPECT_EQ(out.find('\x9b'), std::string::npos);
    }
    ASSERT_TRUE(type_to_menu(s, "q"));
  }
}

}  // namespace
