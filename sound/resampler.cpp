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
  LoadedLibrary<SoxrFunctions> soxr;
};
ResamplerState state;

const SoxrFunctions* SoxrLibrary() {
  return LoadOnce(state.soxr, "libsoxr.so.0", [](void* library, SoxrFunctions& found) {
    return FindFunction(library, "soxr_create", &found.create) && FindFunction(library, "soxr_process", &found.process) &&
           FindFunction(library, "soxr_delete", &found.destroy);
  });
}

soxr_t Soxr(Resampler* resampler) { return reinterpret_cast<soxr_t>(resampler); }

}  // namespace

bool ResamplerLoads() { return SoxrLibrary() != nullptr; }

Resampler* CreateResampler(double in_rate, double out_rate) {
  const SoxrFunctions* soxr_library = SoxrLibrary();
  if (soxr_library == nullptr) return nullptr;
  soxr_error_t error = nullptr;
  // libsoxr's defaults: 32-bit floats in and out, its high quality (SOXR_HQ), one thread.
  soxr_t soxr = soxr_library->create(in_rate, out_rate, 1, &error, nullptr, nullptr, nullptr);
  if (soxr != nullptr && error != nullptr) {
    soxr_library->destroy(soxr);
    soxr = nullptr;
  }
  return reinterpret_cast<Resampler*>(soxr);
}

bool Resample(Resampler* resampler, const float* in, std::size_t in_count, std::size_t* used, float* out,
              std::size_t out_count, std::size_t* made) {
  return state.soxr.functions.process(Soxr(resampler), in, in_count, used, out, out_count, made) == nullptr;
}

void DeleteResampler(Resampler* resampler) { state.soxr.functions.destroy(Soxr(resampler)); }
