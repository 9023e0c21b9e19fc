// GPGME is loaded when first used (gpgme_lazy.cc): the common operations
// run gpg directly and never need it.
#pragma once

#include <string>

// Loads GPGME; false, with error set to one line, when it cannot be.
bool gpgme_library_usable(std::string& error);
