// Radix-64 armour read by this program itself, for what GnuPG cannot be
// handed as it stands: key blocks to be sorted by key version before
// import, and PGP 2.6's multi-part messages
// ("-----BEGIN PGP MESSAGE, PART 01/02-----" ...), which GnuPG does not
// join.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"

// The CRC-24 of armour, over the binary data.
std::uint32_t crc24(std::string_view data);

// The binary data of one armoured block, from its BEGIN line to its END
// line, its lines ended by LF, CR LF or CR alone: header lines and the
// empty line after them (also when a reader dropped it) are passed over,
// and the checksum line, when there is one, must match. Nothing when the
// block is not well-formed or its checksum does not match, failing
// (exit_bad_file) with why it does not decode as the line: "bad base64",
// "bad checksum", "bad checksum line", "it has no END line" or "no BEGIN
// line", for the caller to put in its own line.
result<std::string> dearmour(std::string_view block);

// The binary data as one armoured block of the kind given ("MESSAGE"),
// with a checksum line.
std::string armour(std::string_view kind, std::string_view data);

// The part number and count of a block kind such as
// "MESSAGE, PART 01/02"; nothing for any other kind.
struct part_number {
  int number = 0;
  int count = 0;
};
std::optional<part_number> message_part(std::string_view kind);

// The parts of a multi-part message, in input order, joined into one
// "MESSAGE" block: PGP 2.6 cut the radix-64 lines of one block into
// parts, each with its own BEGIN and END line, and only the last holding
// the checksum. Fails (exit_bad_file), with why as the line, when parts
// are missing, repeated or out of order, or the joined block does not
// check.
result<std::string> join_parts(const std::vector<std::string_view>& parts);
