// Fixed-width byte types, also used by the generated information-text source.
#pragma once
#include <cstdint>

typedef uint8_t U8B;
typedef uint16_t U16B;
