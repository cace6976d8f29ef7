#pragma once
// One channel of float samples brought from one rate to another by libsoxr,
// at its high quality: a recording to the tape signal's rate, the tape signal
// to a sound card's. libsoxr is loaded when the first resampler is made.

#include <cstddef>

struct Resampler;

// Whether libsoxr and its functions load (once; later calls answer the same).
bool ResamplerLoads();

// null when libsoxr is missing or refuses the rates.
Resampler* CreateResampler(double in_rate, double out_rate);

// Takes up to in_count samples (in null: the input has ended, and what the
// resampler holds comes out) and writes up to out_count; used and made say
// how many. false when libsoxr fails.
bool Resample(Resampler* resampler, const float* in, std::size_t in_count, std::size_t* used, float* out,
              std::size_t out_count, std::size_t* made);

void DeleteResampler(Resampler* resampler);
