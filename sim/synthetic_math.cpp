#include "sim/synthetic_math.h"

#include <cmath>

namespace oru::sim {
namespace {

constexpr double kHalfPi = kPi / 2;
constexpr double kTwoPi = 2 * kPi;
constexpr double kLn2 = 0.69314718055994530942;

// Taylor series of sin on [-pi/2, pi/2]; the first omitted term is below 1e-13.
double SinReduced(double x) {
  const double square = x * x;
  double term = x;
  double sum = x;
  for (int n = 1; n <= 9; ++n) {
    term = -term * square / ((2 * n) * (2 * n + 1));
    sum += term;
  }
  return sum;
}

// Series of atan on [-0.27, 0.27]; the first omitted term is below 1e-15.
double AtanReduced(double x) {
  const double square = x * x;
  double power = x;
  double sum = x;
  for (int n = 1; n <= 12; ++n) {
    power = -power * square;
    sum += power / (2 * n + 1);
  }
  return sum;
}

// atan of a value in [0, 1].
double AtanUnit(double t) {
  constexpr double kTanTwelfth = 0.26794919243112270;  // tan(pi / 12)
  constexpr double kInverseRootThree = 0.57735026918962576;
  if (t <= kTanTwelfth) return AtanReduced(t);
  // atan(t) = pi/6 + atan((t - 1/sqrt 3) / (1 + t/sqrt 3)).
  return kPi / 6 + AtanReduced((t - kInverseRootThree) / (1 + t * kInverseRootThree));
}

}  // namespace

double PortableSin(double angle) {
  double reduced = angle - kTwoPi * std::floor(angle / kTwoPi + 0.5);
  if (reduced > kHalfPi) reduced = kPi - reduced;
  if (reduced < -kHalfPi) reduced = -kPi - reduced;
  return SinReduced(reduced);
}

double PortableCos(double angle) { return PortableSin(angle + kHalfPi); }

double PortableExp(double value) {
  if (value < -700) return 0;
  if (value > 700) value = 700;
  const double steps = std::floor(value / kLn2 + 0.5);
  const double reduced = value - steps * kLn2;
  double term = 1;
  double sum = 1;
  for (int n = 1; n <= 13; ++n) {
    term = term * reduced / n;
    sum += term;
  }
  return std::ldexp(sum, static_cast<int>(steps));
}

double PortableAtan2(double y, double x) {
  const double abs_x = std::fabs(x);
  const double abs_y = std::fabs(y);
  if (abs_x == 0 && abs_y == 0) return 0;
  double angle = abs_y <= abs_x ? AtanUnit(abs_y / abs_x) : kHalfPi - AtanUnit(abs_x / abs_y);
  if (x < 0) angle = kPi - angle;
  return y < 0 ? -angle : angle;
}

}  // namespace oru::sim
