// Exit codes as PGP 2.6 gave them: enum exit_code, which the menu program
// reads too, is laid down in the shared header.
#pragma once

#include "sealkit_common.h"
