// Blowfish ECB: the blocks are independent, so several are in flight at once.
#include "ciphercore/blowfish.h"
#include "ciphercore/blowfish_modes.h"

namespace ciphercore {
namespace {

// Blocks deciphered or enciphered together by one call of the lane functions:
// eight keep the table loads busy on x86-64; the 32-bit build has too few
// registers for more than four.
constexpr int kLanes = sizeof(void*) == 8 ? 8 : 4;

template <int N, bool kEncipher>
inline void RunLanes(const KeySchedule& ks, const uint8_t* in, uint8_t* out) {
  uint32_t left[N], right[N];
  for (int lane = 0; lane < N; ++lane) {
    left[lane] = LoadBe32(in + 8 * lane);
    right[lane] = LoadBe32(in + 8 * lane + 4);
  }
  if constexpr (kEncipher) {
    EncipherLanes<N>(ks, left, right);
  } else {
    DecipherLanes<N>(ks, left, right);
  }
  for (int lane = 0; lane < N; ++lane) {
    StoreBe32(out + 8 * lane, left[lane]);
    StoreBe32(out + 8 * lane + 4, right[lane]);
  }
}

template <bool kEncipher>
void Ecb(const KeySchedule& ks, const uint8_t* in, uint8_t* out, size_t blocks) {
  size_t i = 0;
  for (; i + kLanes <= blocks; i += kLanes)
    RunLanes<kLanes, kEncipher>(ks, in + 8 * i, out + 8 * i);
  if constexpr (kLanes > 4) {
    if (i + 4 <= blocks) {
      RunLanes<4, kEncipher>(ks, in + 8 * i, out + 8 * i);
      i += 4;
    }
  }
  for (; i < blocks; ++i) RunLanes<1, kEncipher>(ks, in + 8 * i, out + 8 * i);
}

}  // namespace

void EcbEncrypt(const KeySchedule& ks, const uint8_t* in, uint8_t* out, size_t blocks) {
  Ecb<true>(ks, in, out, blocks);
}

void EcbDecrypt(const KeySchedule& ks, const uint8_t* in, uint8_t* out, size_t blocks) {
  Ecb<false>(ks, in, out, blocks);
}

}  // namespace ciphercore
