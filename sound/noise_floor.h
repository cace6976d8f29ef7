#pragma once
// The level below which a span is hiss, as both readers of the front end
// measure it: the peak reader over the spans of 0.5 ms of the recording, the
// burst reader over the carrier's envelope. A running low quantile of the
// values given, which the rests between bits and the leader hold in plenty,
// times the factor that puts it above nearly every span of hiss over the
// long window, be the hiss white, pink, dull or sparse dither.

class NoiseFloor {
 public:
  // least: the recording's quantisation step. Hiss never measures below it:
  // in digital silence neither the faint ringing a resampler leaves before a
  // pulse nor the dither of an 8-bit recording is signal.
  explicit NoiseFloor(float least) : least_(least) {}
  // The floor after one more span.
  float Update(float span) {
    estimate_ *= span > estimate_ ? kRise : kFall;
    if (estimate_ < least_) estimate_ = least_;
    return estimate_ * kFloorToEstimate;
  }

 private:
  static constexpr float kFloorToEstimate = 6.0f;
  // The 10% quantile: steps down nine times the size of those up, which
  // follow a rise of the hiss by a factor of ten in 40 ms.
  static constexpr float kRise = 1.0026f;
  static constexpr float kFall = 1.0f / 1.0237f;  // kRise to the ninth
  float least_;
  float estimate_ = 1.0f;                 // starts at full scale: nothing passes before it has settled
};
