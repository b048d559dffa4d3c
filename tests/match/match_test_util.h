// Building templates and lists for matcher tests.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <span>
#include <vector>

#include "base/byte_order.h"
#include "match/match_types.h"
#include "template/feature_template.h"

namespace oru::match::testing {

using Template = std::array<uint8_t, 256>;

// (y, x, kind, direction) as in the template's value layout.
inline Template MakeTemplate(std::initializer_list<MatchMinutia> minutiae) {
  Template feature{};
  feature[0] = static_cast<uint8_t>(minutiae.size());
  int k = 0;
  for (const MatchMinutia& m : minutiae) {
    StoreBe32(feature.data() + templates::MinutiaOffset(k),
              templates::PackMinutia(Minutia{m.y, m.x, m.kind, m.direction}));
    ++k;
  }
  return feature;
}

inline MatchList MakeList(std::initializer_list<MatchMinutia> minutiae) {
  MatchList list;
  for (const MatchMinutia& m : minutiae) list.minutiae[list.count++] = m;
  return list;
}

inline std::span<const uint8_t, 255> Bytes(const Template& feature) {
  return std::span<const uint8_t, 255>(feature.data(), 255);
}

// The five-minutia template whose self-score is 36 in both modes.
inline const Template kFiveMinutiae = MakeTemplate({
    {199, 95, 2, 354},
    {255, 219, 1, 239},
    {238, 93, 1, 81},
    {68, 125, 2, 127},
    {137, 169, 1, 294},
});

// Count 1..42 and random slot bytes: coordinates up to 511, directions up to 511, any kind.
inline Template ArbitraryTemplate(std::mt19937& random) {
  Template feature;
  for (uint8_t& byte : feature) byte = static_cast<uint8_t>(random());
  feature[0] = static_cast<uint8_t>(1 + random() % 42);
  return feature;
}

// Count 1..42 inside the data model, crowded into a small area so that alignments are found.
inline Template ModelTemplate(std::mt19937& random) {
  const int count = 1 + static_cast<int>(random() % 42);
  Template feature{};
  feature[0] = static_cast<uint8_t>(count);
  for (int k = 0; k < count; ++k) {
    const uint32_t value = (static_cast<uint32_t>(100 + random() % 120) << 23) |
                           (static_cast<uint32_t>(60 + random() % 120) << 14) |
                           (static_cast<uint32_t>(random() % 361) << 5) |
                           static_cast<uint32_t>(1 + random() % 2);
    StoreBe32(feature.data() + templates::MinutiaOffset(k), value);
  }
  return feature;
}

// Round `round` of a list for the kernels' tests: inside the data model or (every third round)
// anywhere in the decoded range, crowded into a 40-pixel square or not (every other round), with
// directions across 0 and 360 so that turns wrap the relative directions. Small spans crowd the
// neighbourhoods and repeat distances, so thinning ties are met.
inline MatchList RandomKernelList(std::mt19937& random, int round) {
  const bool outside_model = round % 3 == 0;
  const int span = round % 2 == 0 ? 200 : 40;
  MatchList list;
  list.count = static_cast<uint16_t>(1 + random() % kMaxMinutiae);
  for (int k = 0; k < list.count; ++k) {
    list.minutiae[k] = outside_model ? MatchMinutia{static_cast<int16_t>(random() % 512),
                                                    static_cast<int16_t>(random() % 512),
                                                    static_cast<int16_t>(random() % 4),
                                                    static_cast<int16_t>(random() % 512)}
                                     : MatchMinutia{static_cast<int16_t>(40 + random() % span),
                                                    static_cast<int16_t>(30 + random() % span),
                                                    static_cast<int16_t>(1 + random() % 2),
                                                    static_cast<int16_t>(1 + random() % 360)};
  }
  return list;
}

// `count` minutiae spread over a finger-like ellipse (rows 40..249, columns 30..219).
inline std::vector<MatchMinutia> RandomFinger(std::mt19937& random, int count) {
  std::vector<MatchMinutia> points;
  while (static_cast<int>(points.size()) < count) {
    const int y = 40 + static_cast<int>(random() % 210);
    const int x = 30 + static_cast<int>(random() % 190);
    const double ey = (y - 145) / 105.0, ex = (x - 125) / 95.0;
    if (ey * ey + ex * ex > 1.0) continue;
    points.push_back({static_cast<int16_t>(y), static_cast<int16_t>(x),
                      static_cast<int16_t>(1 + random() % 2),
                      static_cast<int16_t>(1 + random() % 360)});
  }
  return points;
}

// Another impression of `finger`: turned by `degrees` about the centre, shifted, up to 3 pixels and
// 5 degrees of noise, a fifth lost, a tenth of the kinds flipped, `extra` unrelated ones added.
inline std::vector<MatchMinutia> SecondImpression(std::mt19937& random,
                                                  const std::vector<MatchMinutia>& finger,
                                                  int degrees, int extra) {
  const double turn = degrees * 3.14159265358979 / 180.0;
  std::vector<MatchMinutia> points;
  for (const MatchMinutia& p : finger) {
    if (random() % 5 == 0) continue;
    const double dy = p.y - 145.0, dx = p.x - 125.0;
    const int y = static_cast<int>(std::lround(154 + dy * std::cos(turn) + dx * std::sin(turn))) +
                  static_cast<int>(random() % 7) - 3;
    const int x = static_cast<int>(std::lround(119 - dy * std::sin(turn) + dx * std::cos(turn))) +
                  static_cast<int>(random() % 7) - 3;
    if (y < 0 || y > 295 || x < 0 || x > 255) continue;
    int direction = p.direction + degrees + static_cast<int>(random() % 11) - 5;
    while (direction < 1) direction += 360;
    while (direction > 360) direction -= 360;
    const int kind = random() % 10 == 0 ? 3 - p.kind : p.kind;
    points.push_back({static_cast<int16_t>(y), static_cast<int16_t>(x), static_cast<int16_t>(kind),
                      static_cast<int16_t>(direction)});
  }
  for (const MatchMinutia& p : RandomFinger(random, extra)) points.push_back(p);
  if (points.size() > 42) points.resize(42);
  return points;
}

inline Template TemplateOf(const std::vector<MatchMinutia>& minutiae) {
  Template feature{};
  feature[0] = static_cast<uint8_t>(minutiae.size());
  for (std::size_t k = 0; k < minutiae.size(); ++k) {
    const MatchMinutia& m = minutiae[k];
    StoreBe32(feature.data() + templates::MinutiaOffset(static_cast<int>(k)),
              templates::PackMinutia(Minutia{m.y, m.x, m.kind, m.direction}));
  }
  return feature;
}

}  // namespace oru::match::testing
