/*
 * Runs pieces of data through a host cipher object and passes the results to a sink, adding or
 * stripping the end padding. Both Feed overloads lead to Step, which counts the input, calls the
 * cipher and hands its result to Give. Give forwards encrypted output at once but keeps the tail
 * of decrypted output in held_. Finish must come once, after the last piece: it sizes the padding
 * from the count, or checks and strips it in held_.
 */
#include "plughost/cipher_stream.h"

#include <algorithm>
#include <utility>

#include "host/calls.h"
#include "plughost/files.h"

namespace plughost {
namespace {

constexpr const char* kEncrypt = "Encrypt(data as String) as String";
constexpr const char* kDecrypt = "Decrypt(data as String) as String";

}  // namespace

CipherStream::CipherStream(host::Ref cipher, bool encrypt, std::string keyName)
    : cipher_(cipher),
      encrypt_(encrypt),
      keyName_(std::move(keyName)),
      blockSize_(host::Call<int32_t>(cipher, "PaddingBlockSize() as Integer")) {
  // The pad length is itself stored in one byte, so a block above 255 could not be described.
  if (blockSize_ < 1 || blockSize_ > 255)
    throw CommandError("the cipher's block size " + std::to_string(blockSize_) +
                       " cannot be padded");
  held_.reserve(static_cast<size_t>(blockSize_));
}

void CipherStream::Feed(const char* bytes, size_t size, const Sink& sink) {
  if (size == 0) return;
  host::Owned data{host::Host::Current().NewString(std::string_view(bytes, size))};
  Step(data.get(), size, sink);
}

void CipherStream::Feed(host::Ref data, const Sink& sink) {
  const size_t size = host::Host::Current().StringLength(data);
  if (size != 0) Step(data, size, sink);
}

void CipherStream::Step(host::Ref data, size_t size, const Sink& sink) {
  total_ += size;
  host::Owned result{host::Call<host::Ref>(cipher_, encrypt_ ? kEncrypt : kDecrypt, data)};
  // Nil is the cipher's failure (out of memory): its output would be lost.
  if (!result)
    throw CommandError(std::string("the cipher could not ") + (encrypt_ ? "encrypt" : "decrypt") +
                       " a piece of the input");
  Give(host::Host::Current().StringBytes(result.get()), sink);
}

// Decryption holds back the last block of all its output so far.
void CipherStream::Give(std::string_view out, const Sink& sink) {
  if (encrypt_) {
    if (!out.empty()) sink(out);
    return;
  }
  const size_t block = static_cast<size_t>(blockSize_);
  // With 8-byte blocks, 8 bytes held and 24 arriving, the held 8 go out first, then 16 of the new
  // ones, and the last 8 are held.
  if (out.size() >= block) {
    if (!held_.empty()) sink(held_);
    if (out.size() > block) sink(out.substr(0, out.size() - block));
    held_.assign(out.substr(out.size() - block));
  } else if (!out.empty()) {
    // With 8 held and 3 arriving, held_ grows to 11, its oldest 3 go out and 8 stay.
    held_ += out;
    const size_t over = held_.size() - std::min(held_.size(), block);
    if (over > 0) {
      sink(std::string_view(held_).substr(0, over));
      held_.erase(0, over);
    }
  }
}

void CipherStream::Finish(const std::string& inputName, const Sink& sink) {
  if (encrypt_) {
    // For 8-byte blocks, 13 bytes fed give 3 of padding, and 16 give a full 8.
    const int pad = blockSize_ - static_cast<int>(total_ % static_cast<uint64_t>(blockSize_));
    const std::string padding(pad, static_cast<char>(pad));
    Feed(padding.data(), padding.size(), sink);
    return;
  }
  host::Owned rest{host::Call<host::Ref>(cipher_, "FinishDecrypt() as String")};
  // The size test also refuses empty input, and so guarantees that back() below has a byte to
  // read.
  if (rest || held_.size() != static_cast<size_t>(blockSize_))
    throw CommandError(inputName +
                       " is not Blowfish output: its length is not a whole, "
                       "non-zero number of " +
                       std::to_string(blockSize_) + "-byte blocks");
  const int pad = static_cast<unsigned char>(held_.back());
  const bool padded = pad >= 1 && pad <= blockSize_ &&
                      std::all_of(held_.end() - pad, held_.end(),
                                  [pad](char c) { return static_cast<unsigned char>(c) == pad; });
  if (!padded)
    throw CommandError("wrong " + keyName_ + ", or damaged data: the padding is not valid");
  sink(std::string_view(held_).substr(0, held_.size() - pad));
}

}  // namespace plughost
