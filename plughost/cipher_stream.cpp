#include "plughost/cipher_stream.h"

#include <algorithm>
#include <utility>

#include "host/calls.h"
#include "plughost/files.h"

namespace plughost {
namespace {

constexpr const char* kEncrypt = "Encrypt(data as String) as String";
constexpr const char* kDecrypt = "Decrypt(data as String) as String";

// Feeds bytes to Encrypt or Decrypt and gives back what the call returned.
std::string Step(host::Ref cipher, const char* declaration, std::string_view bytes) {
  host::Host& host = host::Host::Current();
  host::Owned data{host.NewString(bytes)};
  host::Owned result{host::Call<host::Ref>(cipher, declaration, data.get())};
  return host.StringValue(result.get());
}

}  // namespace

CipherStream::CipherStream(host::Ref cipher, bool encrypt, std::string keyName)
    : cipher_(cipher),
      encrypt_(encrypt),
      keyName_(std::move(keyName)),
      blockSize_(host::Call<int32_t>(cipher, "PaddingBlockSize() as Integer")) {
  if (blockSize_ < 1 || blockSize_ > 255)
    throw CommandError("the cipher's block size " + std::to_string(blockSize_) +
                       " cannot be padded");
}

std::string CipherStream::Feed(const char* bytes, size_t size) {
  if (size == 0) return {};
  total_ += size;
  std::string out = Step(cipher_, encrypt_ ? kEncrypt : kDecrypt, std::string_view(bytes, size));
  if (encrypt_) return out;
  held_ += out;
  const size_t keep = std::min(held_.size(), static_cast<size_t>(blockSize_));
  out = held_.substr(0, held_.size() - keep);
  held_.erase(0, held_.size() - keep);
  return out;
}

std::string CipherStream::Finish(const std::string& inputName) {
  if (encrypt_) {
    const int pad = blockSize_ - static_cast<int>(total_ % static_cast<uint64_t>(blockSize_));
    return Step(cipher_, kEncrypt, std::string(pad, static_cast<char>(pad)));
  }
  host::Owned rest{host::Call<host::Ref>(cipher_, "FinishDecrypt() as String")};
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
  return held_.substr(0, held_.size() - pad);
}

}  // namespace plughost
