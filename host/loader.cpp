/*
 * Wraps the system's dynamic loader in one set of functions, implemented once per platform, where
 * the handle from Open stays opaque to the caller and is passed to Symbol and finally to Close.
 */
#include "host/loader.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

namespace host::loader {

#if defined(_WIN32)

void* Open(const std::string& path, std::string& error) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr)
    error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
  return reinterpret_cast<void*>(module);
}

void* Symbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void Close(void* library) {
  FreeLibrary(static_cast<HMODULE>(library));
}

std::string ExecutableDirectory() {
  char path[MAX_PATH];
  // A null module names the running executable. On failure the length is 0, so the string is
  // empty, no slash is found and the result is ".".
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string result(path, length);
  const size_t slash = result.find_last_of("\\/");
  return slash == std::string::npos ? "." : result.substr(0, slash);
}

#else

void* Open(const std::string& path, std::string& error) {
  // RTLD_NOW resolves the library's functions here, so a missing one fails the load and not a
  // later call.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) error = dlerror();
  return library;
}

void* Symbol(void* library, const char* name) {
  return dlsym(library, name);
}

void Close(void* library) {
  dlclose(library);
}

std::string ExecutableDirectory() {
  char path[PATH_MAX];
  // readlink writes no terminating null, so the string must be built from the length.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0) return ".";
  std::string result(path, static_cast<size_t>(length));
  return result.substr(0, result.find_last_of('/'));
}

#endif

}  // namespace host::loader
