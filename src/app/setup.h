// The setup dialogue: asks for the four paths and writes the configuration
// file.
#pragma once

#include <string>

#include "platform/result.h"

using platform::done;
using platform::failed;
using platform::result;

// Shows the introduction panel; E leaves at once. Otherwise asks for the
// four paths, each again after one line naming the limit while it is longer
// than the configuration holds, writes them to the file that target names
// and says which file it wrote. A failed target (its folder could not be
// made), a file that cannot be written and input that ends before the last
// answer each end the dialogue with one line on the standard error stream,
// the old file unchanged. After writing, left_alone (when not empty), a
// file beside the installed program that target now stands in for, is
// named as left as it is; then one line names each answer that, expanded
// as the file is read, is no program that can be started or (the keyring)
// no file, the speller's NOS aside. Nothing waits for a key. Returns the
// program's exit status: 0 when left with E or written, 1 otherwise.
int run_setup(const result<std::string>& target, const std::string& left_alone = {});
