#pragma once

// Exponential, sine, cosine, arctangent and power in double precision from plain arithmetic, for
// control-rate coefficient work (the speech synthesizer's resonators, the overdrive's output scale,
// the bass shelf). Written out instead of calling the C library, whose last bits differ between
// platforms (glibc, msvcrt, MinGW's x87 forms), so that every platform computes the same bits;
// results are far more precise than the floats they feed.
namespace precise {

double exp(double y);
double sin(double x);
double cos(double x);
double atan(double x);
double pow(double base, double exponent);  // base > 0

}  // namespace precise
