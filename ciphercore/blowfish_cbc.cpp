// Blowfish CBC. Encryption is one chain of dependent blocks; decryption deciphers
// independent blocks and only the XOR needs the previous one, so several
// blocks are deciphered at once.
#include "ciphercore/blowfish.h"
#include "ciphercore/blowfish_modes.h"

namespace ciphercore {
namespace {

constexpr int kDecryptLanes = 4;

// Deciphers N blocks, XORs each with the block before it (the first with the
// chaining halves) and leaves the last input block in the chaining halves. All
// inputs are read before any output is written, so in may equal out.
template <int N>
inline void DecryptLanes(const KeySchedule& ks, uint32_t& chainLeft, uint32_t& chainRight,
                         const uint8_t* in, uint8_t* out) {
  uint32_t left[N], right[N], inLeft[N], inRight[N];
  for (int lane = 0; lane < N; ++lane) {
    left[lane] = inLeft[lane] = LoadBe32(in + 8 * lane);
    right[lane] = inRight[lane] = LoadBe32(in + 8 * lane + 4);
  }
  DecipherLanes<N>(ks, left, right);
  for (int lane = 0; lane < N; ++lane) {
    StoreBe32(out + 8 * lane, left[lane] ^ (lane == 0 ? chainLeft : inLeft[lane - 1]));
    StoreBe32(out + 8 * lane + 4, right[lane] ^ (lane == 0 ? chainRight : inRight[lane - 1]));
  }
  chainLeft = inLeft[N - 1];
  chainRight = inRight[N - 1];
}

}  // namespace

void CbcEncrypt(const KeySchedule& ks, uint8_t* chain, const uint8_t* in, uint8_t* out,
                size_t blocks) {
  uint32_t left = LoadBe32(chain), right = LoadBe32(chain + 4);
  for (size_t i = 0; i < blocks; ++i) {
    left ^= LoadBe32(in + 8 * i);
    right ^= LoadBe32(in + 8 * i + 4);
    EncipherBlock(ks, left, right);
    StoreBe32(out + 8 * i, left);
    StoreBe32(out + 8 * i + 4, right);
  }
  StoreBe32(chain, left);
  StoreBe32(chain + 4, right);
}

void CbcDecrypt(const KeySchedule& ks, uint8_t* chain, const uint8_t* in, uint8_t* out,
                size_t blocks) {
  uint32_t left = LoadBe32(chain), right = LoadBe32(chain + 4);
  size_t i = 0;
  for (; i + kDecryptLanes <= blocks; i += kDecryptLanes)
    DecryptLanes<kDecryptLanes>(ks, left, right, in + 8 * i, out + 8 * i);
  for (; i < blocks; ++i) DecryptLanes<1>(ks, left, right, in + 8 * i, out + 8 * i);
  StoreBe32(chain, left);
  StoreBe32(chain + 4, right);
}

}  // namespace ciphercore
