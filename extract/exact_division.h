// Truncating division by a divisor known before a loop, as a multiplication and a shift, for
// numerators up to a known bound; tests check every numerator of every use.
#pragma once

#include <cstdint>
#include <limits>

namespace oru::extract {

// Product: the unsigned type the numerator times the multiplier is taken in.
template <typename Product>
struct Reciprocal {
  Product multiplier;
  int shift;

  // numerator / divisor for the numerators the reciprocal was made for.
  constexpr Product Divide(Product numerator) const { return (numerator * multiplier) >> shift; }
};

// The reciprocal ceil(2^shift / divisor) with the smallest shift that is exact for every numerator
// up to max_numerator: the product's excess over numerator / divisor, numerator * (multiplier *
// divisor - 2^shift) / 2^shift / divisor, then stays below 1 / divisor, and the product fits the
// Product type; the search starts at min_shift, so that a table of reciprocals can share one
// shift. A multiplier of 0 marks a range that no such reciprocal covers.
template <typename Product>
constexpr Reciprocal<Product> MakeReciprocal(uint32_t divisor, uint32_t max_numerator,
                                             int min_shift = 0) {
  constexpr int kBits = std::numeric_limits<Product>::digits;
  for (int shift = min_shift; shift < kBits - 1; ++shift) {
    const Product power = Product{1} << shift;
    const Product multiplier = (power + divisor - 1) / divisor;
    const Product excess = multiplier * divisor - power;
    const bool product_fits =
        max_numerator == 0 || multiplier <= std::numeric_limits<Product>::max() / max_numerator;
    // max_numerator * excess < power, without forming the product.
    const bool exact = max_numerator == 0 || excess <= (power - 1) / max_numerator;
    if (product_fits && exact) return Reciprocal<Product>{multiplier, shift};
  }
  return Reciprocal<Product>{0, 0};
}

}  // namespace oru::extract
