// The ASC encoder's event steps (asc_pack itself is in asc/asc.h).
#pragma once
#include <cstdint>

namespace zq {

// Codes one literal and advances bytes_seen.
void asc_encode_literal(uint8_t c);
// Codes one match, advances bytes_seen, then moves the dictionary n - 1 on.
void asc_encode_match(uint16_t n, uint16_t d);

}  // namespace zq
