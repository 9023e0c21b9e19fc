// The setup dialogue: asks for the four paths and writes the configuration
// file.
#pragma once

#include <string_view>

// Shows the introduction panel (the first screen, after terminal_init_mode
// alone: flush_first_screen); E leaves at once, having looked at nothing
// and made nothing. Otherwise finds the file to write (config_target_for the
// program at program_path), asks for the four paths, each again after one
// line naming the limit while it is longer than the configuration holds,
// writes them to that file and says which file it wrote. A target that
// cannot be had (its folder could not be made), a file that cannot be
// written and input that ends before the last answer each end the dialogue
// with one line on the standard error stream, the old file unchanged. After
// writing, a file beside the installed program that the target now stands
// in for (config_left_alone) is named as left as it is; then one line names
// each answer that, expanded
// as the file is read, is no program that can be started or (the keyring)
// no file, the speller's NOS aside. Nothing waits for a key. Returns the
// program's exit status: 0 when left with E or written, 1 otherwise.
int run_setup(std::string_view program_path);
