// Exact integer helpers: every deliberate wrap, truncation and shift goes through one of these,
// so the intent is visible and the sanitizers stay quiet.
#pragma once

#include <cstdint>

namespace oru {

// Two's-complement wrap of any integer to signed 16 bits.
constexpr int16_t Wrap16(int64_t value) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(value) & 0xFFFFu));
}

// Wrap to unsigned 16 bits.
constexpr uint16_t WrapU16(int64_t value) {
  return static_cast<uint16_t>(static_cast<uint64_t>(value) & 0xFFFFu);
}

// Two's-complement wrap to signed 32 bits.
constexpr int32_t Wrap32(int64_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value) & 0xFFFFFFFFu));
}

// Wrap to unsigned 32 bits.
constexpr uint32_t WrapU32(int64_t value) {
  return static_cast<uint32_t>(static_cast<uint64_t>(value) & 0xFFFFFFFFu);
}

// Product modulo 2^32 (unsigned 32-bit multiplication).
constexpr uint32_t MulWrapU32(uint32_t a, uint32_t b) {
  return static_cast<uint32_t>((static_cast<uint64_t>(a) * b) & 0xFFFFFFFFu);
}

// Low 8 bits, unsigned.
constexpr uint8_t Low8(uint64_t value) { return static_cast<uint8_t>(value & 0xFFu); }

// Low 16 bits, unsigned.
constexpr uint16_t Low16(uint64_t value) { return static_cast<uint16_t>(value & 0xFFFFu); }

// Division truncating toward zero (what C++ '/' does, named so call sites say it on purpose).
constexpr int64_t TruncDiv(int64_t numerator, int64_t denominator) {
  return numerator / denominator;
}

// Arithmetic (sign-propagating) right shift.
constexpr int64_t ShiftRightArith(int64_t value, int shift) {
  return value >= 0 ? value >> shift : ~(~value >> shift);
}

// Floor division for a positive denominator.
constexpr int64_t FloorDiv(int64_t numerator, int64_t denominator) {
  const int64_t quotient = numerator / denominator;
  return (numerator % denominator != 0 && numerator < 0) ? quotient - 1 : quotient;
}

// Remainder of floor division for a positive denominator: 0..denominator - 1.
constexpr int64_t FloorMod(int64_t numerator, int64_t denominator) {
  return numerator - FloorDiv(numerator, denominator) * denominator;
}

// 32-bit forms of the three above, for hot loops over values known to fit (no 64-bit division on
// 32-bit processors).
constexpr int32_t TruncDiv32(int32_t numerator, int32_t denominator) {
  return numerator / denominator;
}

constexpr int32_t FloorDiv32(int32_t numerator, int32_t denominator) {
  const int32_t quotient = numerator / denominator;
  return (numerator % denominator != 0 && numerator < 0) ? quotient - 1 : quotient;
}

constexpr int32_t FloorMod32(int32_t numerator, int32_t denominator) {
  return numerator - FloorDiv32(numerator, denominator) * denominator;
}

// Arithmetic right shift of a 32-bit value (what '>>' does on negative values since C++20).
constexpr int32_t ShiftRightArith32(int32_t value, int shift) { return value >> shift; }

}  // namespace oru
