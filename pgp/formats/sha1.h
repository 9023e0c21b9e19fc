// SHA-1 (FIPS 180-4), for what OpenPGP still names by it: a version 4
// key's fingerprint. Never for anything that has to resist collisions.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

std::array<std::uint8_t, 20> sha1(std::string_view data);
