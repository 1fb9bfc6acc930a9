// The stream step over the block modes.
#include "ciphercore/blowfish_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ciphercore/blowfish_modes.h"
#include "hostbind/wipe.h"

namespace ciphercore {
namespace {

// Runs whole blocks in one direction of one mode.
using BlockRun = void (*)(const KeySchedule& ks, uint8_t* chain, const uint8_t* in, uint8_t* out,
                          size_t blocks);

// Gives ECB the BlockRun signature so Step can drive both modes; the chaining block goes unused
// because ECB carries nothing between blocks.
void EcbEncryptRun(const KeySchedule& ks, uint8_t*, const uint8_t* in, uint8_t* out,
                   size_t blocks) {
  EcbEncrypt(ks, in, out, blocks);
}

void EcbDecryptRun(const KeySchedule& ks, uint8_t*, const uint8_t* in, uint8_t* out,
                   size_t blocks) {
  EcbDecrypt(ks, in, out, blocks);
}

// Completes the held block first, then runs the whole blocks straight from data, then stores the
// tail. With 5 bytes held and 14 new ones, 3 fill the first block, 8 make a second and 3 stay
// held; 16 is returned. Keep out separate from data: with bytes held, output runs ahead of the
// input read, so sharing a buffer would overwrite unread input.
size_t Step(BlockRun run, const KeySchedule& ks, uint8_t* chain, Remainder& rest,
            const uint8_t* data, size_t length, uint8_t* out) {
  const size_t held = static_cast<size_t>(rest.count);
  // Past this test length is at least kBlockSize - held, so the fill below cannot read beyond
  // data.
  if (held + length < kBlockSize) {
    if (length > 0) std::memcpy(rest.bytes + held, data, length);
    rest.count = static_cast<int16_t>(held + length);
    return 0;
  }

  size_t written = 0;
  if (held > 0) {
    const size_t fill = kBlockSize - held;
    std::memcpy(rest.bytes + held, data, fill);
    run(ks, chain, rest.bytes, out, 1);
    data += fill;
    length -= fill;
    written = kBlockSize;
  }
  const size_t blocks = length / kBlockSize;
  run(ks, chain, data, out + written, blocks);
  written += blocks * kBlockSize;

  const size_t left = length % kBlockSize;
  if (left > 0) std::memcpy(rest.bytes, data + blocks * kBlockSize, left);
  rest.count = static_cast<int16_t>(left);
  return written;
}

}  // namespace

void BlowfishStream::Init() {
  // Overwrites the pointer without freeing it, so a keyed stream must go through Release first or
  // its schedule leaks.
  schedule = nullptr;
  std::memset(chain, 0, sizeof chain);
  ClearRemainders();
}

void BlowfishStream::Release() {
  // The wipe has to precede delete, while the memory is still owned.
  if (schedule != nullptr) hostbind::SecureWipe(schedule, sizeof *schedule);
  delete schedule;
  schedule = nullptr;
  hostbind::SecureWipe(chain, sizeof chain);
  hostbind::SecureWipe(&encryptRest, sizeof encryptRest);
  hostbind::SecureWipe(&decryptRest, sizeof decryptRest);
}

bool BlowfishStream::SetKey(const uint8_t* key, size_t length) {
  if (schedule == nullptr) {
    schedule = new (std::nothrow) KeySchedule;
    if (schedule == nullptr) return false;
  }
  // Rekeying leaves the chaining block and remainders alone, so bytes already held are processed
  // under the new key.
  ExpandKey(*schedule, key, length);
  return true;
}

void BlowfishStream::SetChain(const uint8_t* iv, size_t length) {
  const size_t used = std::min(length, kBlockSize);
  std::memset(chain, 0, sizeof chain);
  if (used > 0) std::memcpy(chain, iv, used);
}

void BlowfishStream::ClearRemainders() {
  encryptRest = {};
  decryptRest = {};
}

size_t BlowfishStream::Encrypt(Mode mode, const uint8_t* data, size_t length, uint8_t* out) {
  if (!keyed()) return 0;
  return Step(mode == Mode::Ecb ? EcbEncryptRun : CbcEncrypt, *schedule, chain, encryptRest, data,
              length, out);
}

size_t BlowfishStream::Decrypt(Mode mode, const uint8_t* data, size_t length, uint8_t* out) {
  if (!keyed()) return 0;
  // CBC decryption advances the same chaining block as encryption, so interleaving the two
  // directions changes the results of both.
  return Step(mode == Mode::Ecb ? EcbDecryptRun : CbcDecrypt, *schedule, chain, decryptRest, data,
              length, out);
}

}  // namespace ciphercore
