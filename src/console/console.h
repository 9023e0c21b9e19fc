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
// sequences). In a UTF-8 locale each byte above 127 is written as its
// Unicode glyph; otherwise as it stands.
void put(std::string_view text);

// Queues text that comes from outside (a key listing, a path, a typed user
// ID): never translated, but with its control bytes (all below 32 but tab
// and line feed, and DEL) shown escaped, so that it cannot move the cursor,
// clear the screen or retitle the window.
void put_outside(std::string_view text);

// The text as put_outside shows it: each such control byte as \xNN in
// lower-case hex; every other byte unchanged.
std::string escape_controls(std::string_view text);

// Writes everything queued to standard output.
void flush_output();

// Black background, erase the display, step through rows 2 to 25, reset the
// attributes and home the cursor: exactly the three fixed texts.
void clear_screen();

// Flushes, then waits for one keystroke without echo and returns its code,
// 0 to 255: 0 or 224 for keys without a character; 0 at end of input.
int read_key();

// Flushes, then reads one line in the terminal's own line mode into line,
// without its line end and without the escape sequences of keys that have
// no character. Keeps at most capacity - 1 characters and throws away the
// rest up to the line end. Returns false, with line empty, when the input
// ended before any character.
bool read_line(std::string& line, std::size_t capacity);

// Flushes, restores the terminal and ends the program with status.
[[noreturn]] void end_program(int status);
