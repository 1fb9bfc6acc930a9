// RAS values the program and its dialers share: the entry-name record of the entry
// enumeration, the error codes used by name, and the connection states.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dialkeep {

// One entry-name record as the system's enumeration fills it: 532 bytes in every build.
struct RasEntryName {
  uint32_t dwSize;
  char szEntryName[257];  // up to 256 characters and a terminating zero
  uint32_t dwFlags;
  char szPhonebookPath[261];  // up to 260 characters and a terminating zero
};

inline constexpr uint32_t kRasEntryNameSize = 532;
static_assert(sizeof(RasEntryName) == kRasEntryNameSize);
static_assert(offsetof(RasEntryName, szEntryName) == 4);
static_assert(offsetof(RasEntryName, dwFlags) == 264);
static_assert(offsetof(RasEntryName, szPhonebookPath) == 268);

inline constexpr int kRasBufferTooSmall = 603;
inline constexpr int kRasCannotOpenPhonebook = 621;
inline constexpr int kRasCannotFindEntry = 623;
inline constexpr int kRasInvalidSize = 632;

inline constexpr int kRasStateConnectDevice = 2;
inline constexpr int kRasStateAuthenticate = 5;
inline constexpr int kRasStateAuthenticated = 14;
inline constexpr int kRasStateConnected = 8192;
inline constexpr int kRasStateDisconnected = 8193;

// A short text for a RAS connection state, in the dialers' own words.
std::string RasStatusText(int state);
// Our own words for the RAS error codes the simulated service raises; empty if none.
std::string RasErrorWords(int code);

}  // namespace dialkeep
