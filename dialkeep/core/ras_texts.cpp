/*
 * Turns numeric RAS states and error codes into short texts by searching two constant tables. Both
 * public functions share one lookup, which reports a miss as a null pointer, and each then picks
 * its own fallback. The tables need no particular order, but a code listed twice would yield only
 * its first text.
 */
#include <string>

#include "dialkeep/core/ras_records.h"

namespace dialkeep {
namespace {

struct CodeText {
  int code;
  const char* text;
};

// state, text: the states a dial passes through, in the dialers' own words.
constexpr CodeText kStates[] = {
    {0, "Opening port"},
    {1, "Port opened"},
    {2, "Connecting device"},
    {3, "Device connected"},
    {4, "All devices connected"},
    {5, "Authenticating"},
    {6, "Authentication event"},
    {7, "Retrying authentication"},
    {8, "Callback requested"},
    {9, "Password change requested"},
    {10, "Projection started"},
    {11, "Measuring link speed"},
    {12, "Authentication acknowledged"},
    {13, "Authenticating again"},
    {14, "Authenticated"},
    {15, "Preparing for callback"},
    {16, "Waiting for modem reset"},
    {17, "Waiting for callback"},
    {18, "Projection complete"},
    {19, "Starting authentication"},
    {20, "Callback complete"},
    {21, "Logging on to network"},
    {22, "Subentry connected"},
    {23, "Subentry disconnected"},
    {4096, "Interactive"},
    {4097, "Authentication retry requested"},
    {4098, "Callback number requested"},
    {4099, "Password expired"},
    {kRasStateConnected, "Connected"},
    {kRasStateDisconnected, "Disconnected"},
};

// code, text: errors the simulated service raises, in our own words.
constexpr CodeText kErrors[] = {
    {kRasBufferTooSmall, "The buffer is too small"},
    {kRasCannotOpenPhonebook, "The phone book cannot be opened"},
    {kRasCannotFindEntry, "The phone book entry does not exist"},
    {kRasInvalidSize, "The structure size is not valid"},
    {676, "The line is busy"},
    {678, "There is no answer"},
    {680, "There is no dial tone"},
    {691, "Access was denied: the user name or password is not valid on this domain"},
};

// Scans from the front and stops at the first match. The pointer returned leads to a string
// literal, so it stays valid for the whole run.
const char* Find(const CodeText* table, size_t count, int code) {
  for (size_t i = 0; i < count; ++i) {
    if (table[i].code == code) return table[i].text;
  }
  return nullptr;
}

}  // namespace

// A state outside the table still gives a readable text: 99 becomes "State 99".
std::string RasStatusText(int state) {
  if (const char* text = Find(kStates, std::size(kStates), state)) return text;
  return "State " + std::to_string(state);
}

std::string RasErrorWords(int code) {
  // The null of a miss must be replaced before the return, because a std::string cannot be built
  // from a null pointer. Code 600, for example, gives "".
  const char* text = Find(kErrors, std::size(kErrors), code);
  return text ? text : "";
}

}  // namespace dialkeep
