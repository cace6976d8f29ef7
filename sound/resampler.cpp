#include "resampler.h"

#include <soxr.h>

#include "loaded_library.h"

namespace {

struct SoxrFunctions {
  decltype(&soxr_create) create;
  decltype(&soxr_process) process;
  decltype(&soxr_delete) destroy;
};

// What this module remembers: libsoxr, once loaded (or found missing).
struct ResamplerState {
  bool tried = false;
  bool loaded = false;
  SoxrFunctions soxr{};
};
ResamplerState state;

soxr_t Soxr(Resampler* resampler) { return reinterpret_cast<soxr_t>(resampler); }

}  // namespace

bool ResamplerLoads() {
  if (!state.tried) {
    state.tried = true;
    void* library = LoadLibrary("libsoxr.so.0");
    state.loaded = FindFunction(library, "soxr_create", &state.soxr.create) &&
                   FindFunction(library, "soxr_process", &state.soxr.process) &&
                   FindFunction(library, "soxr_delete", &state.soxr.destroy);
  }
  return state.loaded;
}

Resampler* CreateResampler(double in_rate, double out_rate) {
  if (!ResamplerLoads()) return nullptr;
  soxr_error_t error = nullptr;
  // libsoxr's defaults: 32-bit floats in and out, its high quality (SOXR_HQ), one thread.
  soxr_t soxr = state.soxr.create(in_rate, out_rate, 1, &error, nullptr, nullptr, nullptr);
  if (soxr != nullptr && error != nullptr) {
    state.soxr.destroy(soxr);
    soxr = nullptr;
  }
  return reinterpret_cast<Resampler*>(soxr);
}

bool Resample(Resampler* resampler, const float* in, std::size_t in_count, std::size_t* used, float* out,
              std::size_t out_count, std::size_t* made) {
  return state.soxr.process(Soxr(resampler), in, in_count, used, out, out_count, made) == nullptr;
}

void DeleteResampler(Resampler* resampler) { state.soxr.destroy(Soxr(resampler)); }
