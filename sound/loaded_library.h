#pragma once
// A library loaded by name when a run first needs it, never linked: the
// sound layer's (libsndfile, libsoxr, libasound) and the pictures' libpng. A
// run that meets no sound file, no sound card and draws no picture loads none.

#include <dlfcn.h>

// The library's function of that name, as the header declares it; false when
// the library (null) or the function is missing.
template <typename Function>
bool FindFunction(void* library, const char* name, Function* function) {
  *function = library == nullptr ? nullptr : reinterpret_cast<Function>(dlsym(library, name));
  return *function != nullptr;
}

// What a module remembers of the library it loads: its functions, once
// loaded, or that the library or one of them was found missing.
template <typename Functions>
struct LoadedLibrary {
  bool tried = false;
  bool loaded = false;
  Functions functions{};
};

// The library's functions, loaded on the first call and kept; null when the
// library or one of them is missing, then and on every call after. name: the
// version the headers describe. find(library, functions) finds each
// function the module calls (FindFunction), true when it has them all.
template <typename Functions, typename Find>
const Functions* LoadOnce(LoadedLibrary<Functions>& library, const char* name, Find find) {
  if (!library.tried) {
    library.tried = true;
    library.loaded = find(dlopen(name, RTLD_NOW | RTLD_LOCAL), library.functions);
  }
  return library.loaded ? &library.functions : nullptr;
}
