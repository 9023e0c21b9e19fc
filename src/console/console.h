// Console routines that every screen uses, and the one layer through which
// all screen output passes.
//
// Output is buffered and reaches the terminal only at flush points:
// flush_output, read_key, read_line, the runner before it starts a program,
// report_spawn_error, and end_program. So a screen appears at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Queues one of the system's own texts (code page 437 bytes with ANSI
// sequences), each byte above 127 in the form that SEALKIT_CHARSET or else
// the locale's character set chooses (see choose_output_form): as its
// Unicode glyph in UTF-8, as it stands, or as an ASCII look-alike.
void put(std::string_view text);

// Marks that what is put next paints the screen whole again, so that the
// record kept for a repaint after a stop (everything written since the
// last clear_screen, bounded) may drop what came before, and a screen that
// another program wrote on is the system's own again.
void mark_full_redraw();

// Queues text that comes from outside (a key listing, a path, a typed user
// ID): never translated, but with its controls shown escaped, so that it
// cannot move the cursor, clear the screen or retitle the window. Which
// bytes are controls depends on the terminal (see outside_bytes): a UTF-8
// one when the system's texts go out as UTF-8, or as ASCII look-alikes
// over a UTF-8 locale; else an 8-bit one, whose C1 bytes the platform
// knows (c1_bytes_are_controls).
void put_outside(std::string_view text);

// How a terminal takes the bytes of outside text above 127.
enum class outside_bytes {
  utf8,       // as UTF-8: U+0080 to U+009F are the C1 controls
  eight_bit,  // one byte a character, 0x80 to 0x9F the C1 controls
  code_page,  // one byte a character, every one above 127 a glyph
};

// The text as put_outside shows it on such a terminal: each control byte
// (all below 32 but tab and line feed, DEL, and the C1 controls: the two
// bytes of each in UTF-8, the single byte in eight_bit) as \xNN in
// lower-case hex; every other byte unchanged.
std::string escape_controls(std::string_view text, outside_bytes terminal);

// The text as put_outside shows it on this terminal (escape_controls for
// its kind), for a caller that measures or splits it first; putting the
// result with put_outside again changes nothing.
std::string outside_as_shown(std::string_view text);

// Tells the console that another program is about to write on the screen
// (call before starting one). Until the next clear_screen, a stop and
// continue then leave the screen as it is, since it holds that program's
// output, instead of painting it again.
void program_output_follows();

// Writes everything queued to standard output.
void flush_output();

// For a start that called terminal_init_mode: flush_output, then
// terminal_init_signals. The first screen goes out before the handlers,
// which it does not need (a dozen system calls); call it before the first
// key is read.
void flush_first_screen();

// Black background, erase the display, step through rows 2 to 25, reset the
// attributes and home the cursor: exactly the three fixed texts.
void clear_screen();

// Flushes, then waits for one keystroke without echo and returns its code,
// 0 to 255: 0 or 224 for keys without a character; 0 at end of input. An
// Escape waits about 300 ms for a further byte (27 without one), and each
// further byte of a sequence begun is awaited as long, so no part of a
// keystroke that a slow link splits becomes a key of its own. When the
// program is continued after a stop while it waits (or before), the
// single-key mode is set again and the screen since the last clear_screen
// is painted again.
int read_key();

// True once read_key has found the end of the input: a question asked now
// can never be answered.
bool input_ended();

// Throws away every key typed so far and not yet read, so that a question
// drawn now is answered only by a key typed after it.
void discard_typed_ahead();

// Flushes, then throws away every key typed so far and every one typed
// within ms milliseconds after, so that a question on the screen is
// answered only by a key pressed once it could be seen. A Ctrl-C or a lone
// Escape is never thrown away: true when one came (the question is then
// answered No at once); a key's escape sequence is thrown away whole.
bool discard_keys_typed_within(int ms);

// Flushes, then reads one line in the terminal's own line mode into line,
// without its line end and without the escape sequences of keys that have
// no character. Keeps at most capacity - 1 characters and throws away the
// rest up to the line end. Returns false, with line empty, when the input
// ended before any character. After a stop, repaints as read_key does.
bool read_line(std::string& line, std::size_t capacity);

// Flushes, restores the terminal and ends the program with status.
[[noreturn]] void end_program(int status);
