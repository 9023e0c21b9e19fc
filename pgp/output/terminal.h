// Questions to the user and their answers. They use the controlling
// terminal (/dev/tty), so that they stay on the screen and off standard
// output, which may be a file (the key listing is). Without a terminal
// they fall back to standard input and standard error.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Text for the user's eyes: written to the terminal after flushing
// standard output, so both keep their order on the screen.
void tell_user(std::string_view text);

// Asks a "(y/N)" question (the text includes it) and reads one line: yes
// only for an answer starting with y or Y. No answer (end of input, batch
// mode) is no.
bool ask_yes_no(std::string_view question);

// Asks for one line; nothing at end of input or in batch mode. The line
// end is not kept.
std::optional<std::string> ask_line(std::string_view prompt);

// Asks for a secret with echo off and reads it into buffer (capacity
// bytes, terminated). Returns the length, or -1 when nothing could be
// read. The terminal mode is restored before it returns, and by the
// interrupt handler if a signal comes first.
long read_secret(std::string_view prompt, char* buffer, std::size_t capacity);

// Batch mode: every question takes its default answer without asking.
void set_batch_mode(bool on);

// Handlers for SIGINT, SIGTERM, SIGHUP and SIGQUIT that restore the
// terminal, remove a half-written output file and end with exit 6.
void install_interrupt_handlers();
