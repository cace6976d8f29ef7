#pragma once
// Second-order Butterworth low-pass, in place: what takes the hiss above a
// pulse train's band off a recording before its peaks are read.

#include <cstddef>

class Lowpass {
 public:
  Lowpass(double cutoff_hz, double sample_rate);
  void Filter(float* samples, std::size_t count);

 private:
  float b0_, b1_, b2_, a1_, a2_;
  float x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};
