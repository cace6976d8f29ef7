#include "lowpass.h"

#include <cmath>
#include <numbers>

Lowpass::Lowpass(double cutoff_hz, double sample_rate) {
  // The bilinear transform of the analogue Butterworth section, Q = 1/sqrt(2).
  double k = std::tan(std::numbers::pi * cutoff_hz / sample_rate);
  double norm = 1 / (1 + std::numbers::sqrt2 * k + k * k);
  b0_ = static_cast<float>(k * k * norm);
  b1_ = 2 * b0_;
  b2_ = b0_;
  a1_ = static_cast<float>(2 * (k * k - 1) * norm);
  a2_ = static_cast<float>((1 - std::numbers::sqrt2 * k + k * k) * norm);
}

void Lowpass::Filter(float* samples, std::size_t count) {
  // The state and the coefficients in locals: as members, which the
  // samples might alias, each sample would store them and load them again.
  const float b0 = b0_, b1 = b1_, b2 = b2_, a1 = a1_, a2 = a2_;
  float x1 = x1_, x2 = x2_, y1 = y1_, y2 = y2_;
  for (std::size_t i = 0; i < count; ++i) {
    float x = samples[i];
    float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    samples[i] = y;
  }
  x1_ = x1;
  x2_ = x2;
  y1_ = y1;
  y2_ = y2;
}
