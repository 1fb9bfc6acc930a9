// The encrypt and decrypt commands' stream over a BlowfishECB or BlowfishCBC
// object: input in pieces of any size, each output byte given as soon as it is
// final. The classes pad nothing, so encryption pads the end to their
// PaddingBlockSize with PKCS#7 (n bytes of value n, 1 <= n <= block size; always
// at least one byte), and decryption holds the last block back, since it holds
// the padding, and checks and removes that padding at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/host.h"

namespace plughost {

class CipherStream {
 public:
  // cipher: a keyed object of either class, used and not owned. keyName: what a
  // padding error blames ("key or IV", "password").
  CipherStream(host::Ref cipher, bool encrypt, std::string keyName = "key or IV");
  CipherStream(const CipherStream&) = delete;
  CipherStream& operator=(const CipherStream&) = delete;

  int32_t BlockSize() const { return blockSize_; }
  // The output the next bytes of input make final.
  std::string Feed(const char* bytes, size_t size);
  // The rest: encryption's padded last block; decryption's last block without its
  // padding. Throws CommandError, naming the input, when decryption's input is
  // not a whole, non-zero number of blocks or its padding is not valid.
  std::string Finish(const std::string& inputName);

 private:
  host::Ref cipher_;
  bool encrypt_;
  std::string keyName_;
  int32_t blockSize_;
  uint64_t total_ = 0;  // input bytes fed
  std::string held_;    // decryption: the last block output so far
};

}  // namespace plughost
