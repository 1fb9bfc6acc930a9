// Loading shared libraries, the only platform-specific part of the host.
#pragma once

#include <string>

namespace host::loader {

// Null on failure, with a reason in error.
void* Open(const std::string& path, std::string& error);
void* Symbol(void* library, const char* name);
void Close(void* library);
std::string ExecutableDirectory();
inline constexpr char kSeparator =
#if defined(_WIN32)
    '\\';
#else
    '/';
#endif
inline constexpr const char* kSuffix =
#if defined(_WIN32)
    ".dll";
#else
    ".so";
#endif

}  // namespace host::loader
