#include "console/console.h"

#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <optional>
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

// What went to the screen since the last clear_screen, so that a screen
// that the shell wrote over during a stop can be painted again. Bounded: on
// overflow it keeps what came from the most recent full redraw on, or, when
// that alone is too much, a tail that starts at an escape sequence.
struct screen_record {
  static constexpr std::size_t limit = 64 * 1024;
  std::string text;
  std::size_t redraw_point = std::string::npos;
  // Another program wrote on this screen: a clear would wipe what it wrote
  // (PGP's output kept for reading), and what is here cannot be rebuilt.
  bool shared = false;

  void add(std::string_view more) {
    text += more;
    if (text.size() <= limit) return;
    if (redraw_point != std::string::npos && redraw_point > 0) {
      text.erase(0, redraw_point);
      redraw_point = 0;
    }
    if (text.size() <= limit) return;
    std::size_t cut = text.find('\033', text.size() - limit / 2);
    text.erase(0, cut == std::string::npos ? text.size() - limit / 2 : cut);
    redraw_point = std::string::npos;
  }
};

screen_record& record() {
  static screen_record r;
  return r;
}

// Queues output and keeps it for a repaint.
void emit(std::string_view text) {
  pending_output() += text;
  record().add(text);
}

constexpr std::string_view clear_texts[] = {
    "\033[40m\033[2J\033[2;1H\033[3;1H\033[4;1H\033[5;1H\033[6;1H\033[7;1H\033[8;1H\033[9;1H\033[40m",
    "\033[10;1H\033[11;1H\033[12;1H\033[13;1H\033[14;1H\033[15;1H\033[16;1H\033[17;1H",
    "\033[18;1H\033[19;1H\033[20;1H\033[21;1H\033[22;1H\033[23;1H\033[24;1H\033[25;1H\033[0m\033[255D\033[1H",
};

// After a stop: the cleared screen and everything drawn on it since.
void repaint() {
  if (record().shared) return;
  std::string again;
  for (std::string_view t : clear_texts) again += t;
  again += record().text;
  write_all(1, again);
}

bool window_fits(const window_size& size) {
  // A size that cannot be told (no terminal) is taken as fitting.
  return (size.rows == 0 && size.cols == 0) || (size.rows >= 25 && size.cols >= 80);
}

// The screens are laid out for 80x25. In a smaller window one line says so
// instead, until the window grows and the screen is painted again; keys
// typed meanwhile are dropped, since nothing shows what they would do. A
// screen another program wrote on is left as it is: it was drawn for the
// window it had. Returns false, having done nothing, when the window fits;
// true once it was held (it returns early at the end of the input, which
// the caller then reads). raw is the caller's single-key mode, set anew
// after a stop.
bool hold_while_window_too_small(std::optional<raw_keyboard>& raw) {
  window_size size = terminal_window_size();
  if (window_fits(size) || record().shared) return false;
  for (;;) {
    std::string line;
    for (std::string_view t : clear_texts) line += t;
    line += "SEALKIT needs a window of 80x25; this one is " + std::to_string(size.cols) + "x" +
            std::to_string(size.rows) + ".";
    write_all(1, line);
    for (;;) {
      unsigned char byte = 0;
      const int got = read_input_byte_or_continue(byte, -1);
      if (got == input_continued) {
        raw.reset();
        raw.emplace();
      }
      if (got == input_continued || got == input_resized) break;
      if (got < 0) return true;
    }
    size = terminal_window_size();
    if (window_fits(size)) {
      repaint();
      return true;
    }
  }
}

// The form of the system's own texts, from SEALKIT_CHARSET or the locale.
output_form current_form() {
  return choose_output_form(std::getenv("SEALKIT_CHARSET"), locale_codeset());
}

// Whether the terminal works in UTF-8, its keyboard and its display: as
// the output form says, except that ASCII chosen over a UTF-8 locale (a
// font without line drawing) is still a UTF-8 terminal.
bool terminal_is_utf8() {
  switch (current_form()) {
    case output_form::utf8: return true;
    case output_form::cp437: return false;
    case output_form::ascii: break;
  }
  return choose_output_form(nullptr, locale_codeset()) == output_form::utf8;
}

// An Escape with no further byte within this time is the Escape key itself,
// and a sequence begun waits as long for each further byte. A remote link
// can hold the bytes of one key apart for much longer than a local one.
constexpr int escape_wait_ms = 300;

// Set once a key read found the input ended: no key will ever come.
bool input_at_end = false;

// Bytes read beyond a keystroke: they begin the next one (the second Escape
// of two, or an Escape that broke a sequence off).
std::string& pushed_back() {
  static std::string bytes;
  return bytes;
}

// A signal kept while a listing program ran ends the run, not the input:
// an input that ended for that reason throws it.
void throw_kept_signal() {
  if (int sig = pending_ending_signal()) throw ending_signal{sig};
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
  if (got < 0) throw_kept_signal();
  return got;
}

}  // namespace

void put(std::string_view text) {
  // Converted straight into the queue, which the record then copies: no
  // text in between.
  std::string& queue = pending_output();
  const std::size_t start = queue.size();
  append_in_form(queue, text, current_form());
  record().add(std::string_view(queue).substr(start));
}

void program_output_follows() { record().shared = true; }

void mark_full_redraw() {
  screen_record& r = record();
  if (r.shared) {
    // Drawn over another program's output: from here on the screen is the
    // system's own again, and what came before it is not worth repeating.
    r = screen_record{};
  }
  r.redraw_point = r.text.size();
}

std::string escape_controls(std::string_view text, outside_bytes terminal) {
  static constexpr char hex[] = "0123456789abcdef";
  auto escape = [&](std::string& out, unsigned char b) {
    out += "\\x";
    out += hex[b >> 4];
    out += hex[b & 0xF];
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    const bool c0 = (b < 0x20 && b != '\t' && b != '\n') || b == 0x7F;
    const bool c1_byte = terminal == outside_bytes::eight_bit && b >= 0x80 && b <= 0x9F;
    // U+0080 to U+009F in UTF-8: 0xC2, then 0x80 to 0x9F.
    const bool c1_code = terminal == outside_bytes::utf8 && b == 0xC2 && i + 1 < text.size() &&
                         static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                         static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c1_code) {
      escape(out, b);
      escape(out, static_cast<unsigned char>(text[++i]));
    } else if (c0 || c1_byte) {
      escape(out, b);
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string outside_as_shown(std::string_view text) {
  const outside_bytes terminal = terminal_is_utf8()        ? outside_bytes::utf8
                                 : c1_bytes_are_controls() ? outside_bytes::eight_bit
                                                           : outside_bytes::code_page;
  return escape_controls(text, terminal);
}

void put_outside(std::string_view text) { emit(outside_as_shown(text)); }

void flush_output() {
  std::string& buffer = pending_output();
  if (buffer.empty()) return;
  // A screen that cannot be written has nobody to report to; drop it rather
  // than grow without bound.
  write_all(1, buffer);
  buffer.clear();
}

void flush_first_screen() {
  flush_output();
  terminal_init_signals();
}

void clear_screen() {
  for (std::string_view t : clear_texts) pending_output() += t;
  record() = screen_record{};
}

bool input_ended() { return input_at_end; }

int read_key() {
  flush_output();
  std::optional<raw_keyboard> raw;
  raw.emplace();
  hold_while_window_too_small(raw);
  const bool utf8 = terminal_is_utf8();
  std::string pending;
  for (;;) {
    unsigned char byte = 0;
    // The Escape timer runs only while a keystroke is incomplete.
    const int wait = pending.empty() ? -1 : escape_wait_ms;
    int got = pushed_back().empty() ? read_input_byte_or_continue(byte, wait)
                                    : next_input_byte(byte, wait);
    if (got == input_continued) {
      // Back from a stop: the shell had the terminal in its own mode and
      // may have written over the screen. Set single-key mode anew (the
      // old object puts the found mode back first) and paint again; a
      // keystroke begun goes on with a fresh timer.
      raw.reset();
      raw.emplace();
      if (!hold_while_window_too_small(raw)) repaint();
      continue;
    }
    if (got == input_resized) {
      // Painted again for the new size, or held while it is too small.
      if (!hold_while_window_too_small(raw)) repaint();
      continue;
    }
    if (got < 0) throw_kept_signal();
    if (got < 0) {
      input_at_end = true;
      return 0;  // end of input: 0 ends the menu instead of spinning
    }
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

void discard_typed_ahead() {
  pushed_back().clear();
  // In single-key mode the keys of a line not yet ended can be read too.
  raw_keyboard single_keys;
  unsigned char byte = 0;
  while (read_input_byte(byte, 0) == 1) {
  }
}

bool discard_keys_typed_within(int ms) {
  flush_output();
  raw_keyboard single_keys;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // 0: between keys; 1: just after an Escape; 2: inside its sequence.
  int escape = 0;
  auto stops = [&](unsigned char b) {
    if (escape == 1) {
      if (b != '[' && b != 'O') return true;  // the Escape was a key of its own
      escape = 2;
      return false;
    }
    if (escape == 2) {
      if (b >= 0x40 && b <= 0x7E) escape = 0;
      return false;
    }
    if (b == 27) escape = 1;
    return b == 3;
  };
  std::string back;
  back.swap(pushed_back());
  for (char c : back)
    if (stops(static_cast<unsigned char>(c))) return true;
  for (;;) {
    long long left = std::chrono::duration_cast<std::chrono::milliseconds>(
                         deadline - std::chrono::steady_clock::now())
                         .count();
    // An Escape at the end of the time: as long as read_key would wait to
    // tell it from the start of a key's sequence.
    if (left < 0) left = escape == 1 ? 50 : 0;
    unsigned char byte = 0;
    if (read_input_byte(byte, static_cast<int>(left)) != 1) break;
    if (stops(byte)) return true;
  }
  return escape == 1;
}

bool read_line(std::string& line, std::size_t capacity) {
  flush_output();
  line.clear();
  std::string typed;
  bool any = false;
  for (;;) {
    unsigned char byte = 0;
    int got = pushed_back().empty() ? read_input_byte_or_continue(byte, -1)
                                    : next_input_byte(byte, -1);
    if (got == input_continued) {
      // Back from a stop: the prompt again over what the shell wrote; what
      // was typed so far is still in the terminal's line.
      repaint();
      continue;
    }
    // A new size would wipe the echo of what was typed so far: the line
    // goes on as it stands.
    if (got == input_resized) continue;
    if (got < 0) throw_kept_signal();
    if (got <= 0) break;
    any = true;
    if (byte == '\n') break;
    if (byte == '\r') {
      // A CR reaches a line read only when it was typed ahead in single-key
      // mode, where Enter is not made a line feed and nothing is echoed
      // (line modes make Enter a line feed): the line ends there, the keys
      // after it stay in the terminal for the next reader, PGP's questions
      // among them, and the line is shown as if typed now.
      put_outside(strip_key_sequences(typed));
      put("\n");
      flush_output();
      break;
    }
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
