#include "console/console.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/glyphs.h"
#include "console/keys.h"
#include "platform/terminal.h"

namespace {

// Everything queued since the last flush point.
std::string& pending_output() {
  static std::string buffer;
  return buffer;
}

// Escape with no further byte within this time is the Escape key itself.
constexpr int escape_wait_ms = 50;

// Bytes read beyond a keystroke: they begin the next one (the second Escape
// of two, or an Escape that broke a sequence off).
std::string& pushed_back() {
  static std::string bytes;
  return bytes;
}

// The next input byte, from what was pushed back first.
int next_input_byte(unsigned char& byte, int timeout_ms) {
  std::string& back = pushed_back();
  if (!back.empty()) {
    byte = static_cast<unsigned char>(back.front());
    back.erase(0, 1);
    return 1;
  }
  const int got = read_input_byte(byte, timeout_ms);
  // A signal kept while a listing program ran ends the run, not the input.
  if (got < 0)
    if (int sig = pending_ending_signal()) throw ending_signal{sig};
  return got;
}

}  // namespace

void put(std::string_view text) {
  if (locale_is_utf8())
    pending_output() += cp437_to_utf8(text);
  else
    pending_output() += text;
}

std::string escape_controls(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7F) {
      out += "\\x";
      out += hex[b >> 4];
      out += hex[b & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

void put_outside(std::string_view text) { pending_output() += escape_controls(text); }

void flush_output() {
  std::string& buffer = pending_output();
  if (buffer.empty()) return;
  // A screen that cannot be written has nobody to report to; drop it rather
  // than grow without bound.
  write_all(1, buffer);
  buffer.clear();
}

void clear_screen() {
  put("\033[40m\033[2J\033[2;1H\033[3;1H\033[4;1H\033[5;1H\033[6;1H\033[7;1H\033[8;1H\033[9;1H\033[40m");
  put("\033[10;1H\033[11;1H\033[12;1H\033[13;1H\033[14;1H\033[15;1H\033[16;1H\033[17;1H");
  put("\033[18;1H\033[19;1H\033[20;1H\033[21;1H\033[22;1H\033[23;1H\033[24;1H\033[25;1H\033[0m\033[255D\033[1H");
}

int read_key() {
  flush_output();
  raw_keyboard raw;
  const bool utf8 = locale_is_utf8();
  std::string pending;
  for (;;) {
    unsigned char byte = 0;
    // The Escape timer runs only while a keystroke is incomplete.
    int got = next_input_byte(byte, pending.empty() ? -1 : escape_wait_ms);
    if (got < 0) return 0;  // end of input: 0 ends the menu instead of spinning
    if (got == 0) return decode_key_timeout(pending);
    pending += static_cast<char>(byte);
    key_decoding d = decode_key(pending, utf8);
    switch (d.match) {
      case key_match::found:
        pushed_back().insert(0, pending.substr(d.length));
        return d.code;
      case key_match::none:
        pushed_back().insert(0, pending.substr(1));
        return static_cast<unsigned char>(pending[0]);
      case key_match::partial:
        break;
    }
  }
}

bool read_line(std::string& line, std::size_t capacity) {
  flush_output();
  line.clear();
  std::string typed;
  bool any = false;
  for (;;) {
    unsigned char byte = 0;
    if (next_input_byte(byte, -1) <= 0) break;
    any = true;
    if (byte == '\n') break;
    // Read on to the line end, so the excess never becomes the next answer;
    // what is kept is bounded like the caller's field.
    if (typed.size() < capacity * 4 + 64) typed += static_cast<char>(byte);
  }
  typed = strip_key_sequences(typed);
  std::size_t keep = capacity > 0 ? capacity - 1 : 0;
  if (typed.size() > keep) typed.resize(keep);
  line = std::move(typed);
  return any;
}

void end_program(int status) {
  flush_output();
  std::fflush(stdout);
  std::fflush(stderr);
  terminal_restore();
  std::exit(status);
}
