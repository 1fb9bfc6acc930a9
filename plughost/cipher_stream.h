// The encrypt and decrypt commands' stream over a BlowfishECB or BlowfishCBC
// object: input in pieces of any size, each output byte given as soon as it is
// final. The classes pad nothing, so encryption pads the end to their
// PaddingBlockSize with PKCS#7 (n bytes of value n, 1 <= n <= block size; always
// at least one byte), and decryption holds the last block back, since it holds
// the padding, and checks and removes that padding at the end.
//
// Output goes to a sink straight from the cipher's result strings, without a
// copy; a caller that streams a file refills one host string of input in place
// (Host::WritableStringBytes) and feeds it whole, so that no piece makes or
// copies a buffer of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "host/host.h"

namespace plughost {

class CipherStream {
 public:
  // Receives output bytes, valid for the call only.
  using Sink = std::function<void(std::string_view bytes)>;

  // cipher: a keyed object of either class, used and not owned. keyName: what a
  // padding error blames ("key or IV", "password").
  CipherStream(host::Ref cipher, bool encrypt, std::string keyName = "key or IV");
  CipherStream(const CipherStream&) = delete;
  CipherStream& operator=(const CipherStream&) = delete;

  int32_t BlockSize() const { return blockSize_; }
  // Feeds the bytes; the output they make final goes to the sink.
  void Feed(const char* bytes, size_t size, const Sink& sink);
  // The same with the bytes of a host string, passed to the cipher as they are.
  void Feed(host::Ref data, const Sink& sink);
  // The rest to the sink: encryption's padded last block; decryption's last block
  // without its padding. Throws CommandError, naming the input, when decryption's
  // input is not a whole, non-zero number of blocks or its padding is not valid.
  void Finish(const std::string& inputName, const Sink& sink);

 private:
  // Runs the step on data and gives its output on.
  void Step(host::Ref data, size_t size, const Sink& sink);
  void Give(std::string_view out, const Sink& sink);

  host::Ref cipher_;
  bool encrypt_;
  std::string keyName_;
  int32_t blockSize_;
  uint64_t total_ = 0;  // input bytes fed
  std::string held_;    // decryption: the last block output so far
};

}  // namespace plughost
