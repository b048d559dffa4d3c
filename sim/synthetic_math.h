// Elementary functions for the synthetic fingerprints built from + - * / only, so that the native
// and the Windows builds compute bit-identical values (the runtime libraries' sin, exp and atan2
// differ in their last bits, and the images must not).
#pragma once

namespace oru::sim {

inline constexpr double kPi = 3.14159265358979323846;

double PortableSin(double angle);
double PortableCos(double angle);
double PortableExp(double value);
// Angle of (x, y) in (-pi, pi], as atan2(y, x).
double PortableAtan2(double y, double x);

}  // namespace oru::sim
