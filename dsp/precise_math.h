#pragma once

// Exponential, cosine and power in double precision from plain arithmetic, for the control-rate
// coefficient work of the speech synthesizer. Written out instead of calling the C library so that
// every platform computes the same bits; results are far more precise than the floats they feed.
namespace precise {

double exp(double y);
double cos(double x);
double pow(double base, double exponent);  // base > 0

}  // namespace precise
