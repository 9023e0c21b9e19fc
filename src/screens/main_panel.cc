#include "screens/main_panel.h"

#include <string>
#include <string_view>

#include "console/console.h"
#include "console/glyphs.h"
#include "screens/painter.h"

namespace {

using namespace glyph;

void frame_side(painter& p) { p.run(blue, black, dbl_v); }
void shading(painter& p, int count) { p.run(cyan, black, shade, count); }

struct menu_item {
  std::string_view key;
  std::string_view rest;
};

struct menu_row {
  menu_item left, right;
};

constexpr menu_row items[] = {
    {{"M", "essage Editor"}, {"C", "heck Spelling"}},
    {{"D", "ecrypt/Reply to a Message"}, {"E", "ncrypt a Message"}},
    {{"S", "ign & Encrypt Message"}, {"L", "ist/Remove Public Keys"}},
    {{"A", "dd a Public Key to PUBRING.PGP"}, {"Q", "uit & Save Message"}},
    {{"P", "ost a Public Key from PUBRING.PGP"}, {"K", "ill Message & Exit"}},
    {{"1 ", "Sign a Message"}, {"2 ", "Screen Pausing:"}},
};

// Columns 7 to 74 of a menu box row: the left item from column 7, the right
// one from column 52, blanks on blue elsewhere.
void item_row(painter& p, const menu_row& r) {
  constexpr int left_col = 7, right_col = 52, last_col = 74;
  int col = left_col;
  auto item = [&](const menu_item& it) {
    p.run(red, blue, it.key);
    p.run(white, blue, it.rest);
    col += static_cast<int>(it.key.size() + it.rest.size());
  };
  item(r.left);
  p.run(white, blue, ' ', right_col - col);
  col = right_col;
  item(r.right);
  if (col <= last_col) p.run(white, blue, ' ', last_col - col + 1);
}

// Columns 25 to 54 of the title box: text starting at column first.
void title_row(painter& p, std::string_view text, int first) {
  constexpr int inner_first = 25, inner_last = 54;
  int before = first - inner_first;
  int after = inner_last - (first + static_cast<int>(text.size()) - 1);
  p.run(yellow, blue, ' ', before);
  p.run(yellow, blue, text);
  p.run(yellow, blue, ' ', after);
}

void shaded_row(painter& p, int n) {
  p.row(n);
  frame_side(p);
  shading(p, 78);
  frame_side(p);
}

}  // namespace

void draw_main_panel() {
  // The opening sets bold blue; the background is whatever the screen had,
  // so the first cell sets it.
  painter p("\033[0;1;34m", blue, unset);

  p.row(2);
  p.run(blue, black, dbl_tl);
  p.run(blue, black, dbl_h, 78);
  p.run(blue, black, dbl_tr);

  shaded_row(p, 3);

  // Menu box, rows 4 to 11, columns 6 to 75.
  p.row(4);
  frame_side(p);
  shading(p, 4);
  p.run(green, blue, dbl_tl);
  p.run(green, blue, dbl_h, 25);
  p.run(white, blue, "SEALKIT FUNCTIONS");
  p.run(green, blue, dbl_h, 26);
  p.run(green, blue, dbl_tr);
  shading(p, 4);
  frame_side(p);

  int n = 5;
  for (const menu_row& r : items) {
    p.row(n++);
    frame_side(p);
    shading(p, 4);
    p.run(green, blue, dbl_v);
    item_row(p, r);
    p.run(green, blue, dbl_v);
    shading(p, 4);
    frame_side(p);
  }

  p.row(11);
  frame_side(p);
  shading(p, 4);
  p.run(green, blue, dbl_bl);
  p.run(green, blue, dbl_h, 68);
  p.run(green, blue, dbl_br);
  shading(p, 4);
  frame_side(p);

  shaded_row(p, 12);
  shaded_row(p, 13);

  // Title box, rows 14 to 19, columns 24 to 55.
  auto title_box_edge = [&](int row, char left, char right) {
    p.row(row);
    frame_side(p);
    shading(p, 22);
    p.run(green, blue, left);
    p.run(green, blue, sgl_h, 30);
    p.run(green, blue, right);
    shading(p, 24);
    frame_side(p);
  };
  auto title_box_row = [&](int row, std::string_view text, int first) {
    p.row(row);
    frame_side(p);
    shading(p, 22);
    p.run(green, blue, sgl_v);
    title_row(p, text, first);
    p.run(green, blue, sgl_v);
    shading(p, 24);
    frame_side(p);
  };
  title_box_edge(14, sgl_tl, sgl_tr);
  title_box_row(15, "SEAL KIT/2", 35);
  title_box_row(16, "The PGP Interface for Bluewave", 25);
  title_box_row(17, "Version 2.5", 35);
  title_box_row(18, "", 25);
  title_box_edge(19, sgl_bl, sgl_br);

  shaded_row(p, 20);

  p.row(21);
  p.run(blue, black, dbl_bl);
  p.run(blue, black, dbl_h, 78);
  p.run(blue, black, dbl_br);

  // The cursor rests at row 22 in bold blue on black, as callers expect.
  p.raw("\033[22H");
  put(p.text());
}
