// Blowfish key expansion.
#include <algorithm>

#include "ciphercore/blowfish.h"

namespace ciphercore {

void ExpandKey(KeySchedule& schedule, const uint8_t* key, size_t length) {
  schedule = kInitialSchedule;

  // An empty key is the single byte 0, whose XOR leaves the P-array unchanged.
  length = std::min(length, kMaxKeyBytes);
  if (length > 0) {
    size_t next = 0;
    for (uint32_t& word : schedule.p) {
      uint32_t value = 0;
      for (int i = 0; i < 4; ++i) {
        value = (value << 8) | key[next];
        next = next + 1 == length ? 0 : next + 1;
      }
      word ^= value;
    }
  }

  // Each encipherment of the running block replaces the next two words, P-array
  // first, then the S-boxes in order; every step uses the schedule as it stands.
  uint32_t left = 0, right = 0;
  auto replacePairs = [&](uint32_t* words, size_t count) {
    for (size_t i = 0; i < count; i += 2) {
      EncipherBlock(schedule, left, right);
      words[i] = left;
      words[i + 1] = right;
    }
  };
  replacePairs(schedule.p, 18);
  for (auto& box : schedule.s) replacePairs(box, 256);
}

}  // namespace ciphercore
