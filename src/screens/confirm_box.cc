#include "screens/confirm_box.h"

#include <string>

#include "console/console.h"

void draw_confirm_box() {
  put("\033[10H\033[25C\033[0;1;31;44m\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
      "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF\033[40m\n");
  put("\033[25C\033[44m\xB3 \033[37mSEAL KIT  [Y]es or [N]o \033[31m\xB3\033[40m\n");
  put("\033[25C\033[44m\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4"
      "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9\033[40m\033[0m\033[20H\n");
}

bool ask_in_box(std::string_view question, std::string_view reason) {
  std::string text = " ";
  text += question;
  text += "  [Y]es or [N]o ";
  const std::string rule(text.size(), '\xC4');
  std::string left = "\033[";
  left += std::to_string((80 - static_cast<int>(text.size()) - 2) / 2);
  left += 'C';
  std::string box = "\033[10H";
  box += left;
  box += "\033[0;1;31;44m\xDA";
  box += rule;
  box += "\xBF\033[40m\n";
  box += left;
  box += "\033[44m\xB3\033[37m";
  box += text;
  box += "\033[31m\xB3\033[40m\n";
  box += left;
  box += "\033[44m\xC0";
  box += rule;
  box += "\xD9\033[40m\033[0m\n";
  put(box);
  if (!reason.empty()) {
    // Between the frame's borders (columns 2 to 79), which stay: the row
    // is written over, never erased, so no console that lacks erasing
    // leaves a border half gone.
    constexpr std::size_t inner = 78;
    const std::size_t indent = reason.size() < inner ? (inner - reason.size()) / 2 : 0;
    const std::size_t after = reason.size() < inner ? inner - indent - reason.size() : 0;
    put("\033[13;2H");
    put(std::string(indent, ' '));
    put("\033[1;37m");
    put_outside(reason);
    put("\033[0m");
    put(std::string(after, ' '));
  }
  put("\033[20H");
  // Drawn and on the terminal first: only a key pressed once the box could
  // be read answers it (a "y" typed ahead into the menu must not wipe the
  // message), but Ctrl-C and Escape say No at once.
  if (discard_keys_typed_within(250)) return false;
  const int key = read_key();
  return key == 'Y' || key == 'y';
}
