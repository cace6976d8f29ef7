#pragma once
// A library the sound layer loads by name when it is first needed, never
// linked: a run that meets no sound file and no sound card loads none of them.

#include <dlfcn.h>

// null when the library is missing. name: the version the headers describe.
inline void* LoadLibrary(const char* name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }

// The library's function of that name, as the header declares it; false when
// the library or the function is missing.
template <typename Function>
bool FindFunction(void* library, const char* name, Function* function) {
  *function = library == nullptr ? nullptr : reinterpret_cast<Function>(dlsym(library, name));
  return *function != nullptr;
}
