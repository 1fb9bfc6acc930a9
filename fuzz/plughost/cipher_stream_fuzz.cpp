// The encrypt and decrypt commands' stream (plughost::CipherStream) over
// "BlowfishECB" and "BlowfishCBC", fed in pieces the input chooses. Checked
// against a model of PKCS#7 over OpenSSL's Blowfish:
//   - encryption gives exactly the model's output whatever the pieces, and each
//     piece gives every block it completes at once;
//   - decryption of that output, in other pieces, gives the message back, and
//     holds back exactly the last block until the end;
//   - decryption of any bytes (whole blocks whose padding the input shapes, or
//     anything) gives the model's message when its padding is valid and is
//     refused otherwise, never giving the held block;
// and the host's books after every input.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "plughost/cipher_stream.h"
#include "plughost/files.h"

namespace {

using fuzz::Input;

constexpr size_t kBlock = 8;

// What the checks saw, printed at exit.
struct Counts {
  uint64_t roundTrips = 0, validPaddings = 0, invalidPaddings = 0, badLengths = 0;
};
Counts& Seen() {
  static Counts* counts = [] {
    static Counts c;
    std::atexit([] {
      std::fprintf(stderr,
                   "cipher stream: %llu round trips, %llu valid paddings accepted, %llu invalid "
                   "paddings refused, %llu lengths refused\n",
                   static_cast<unsigned long long>(c.roundTrips),
                   static_cast<unsigned long long>(c.validPaddings),
                   static_cast<unsigned long long>(c.invalidPaddings),
                   static_cast<unsigned long long>(c.badLengths));
    });
    return &c;
  }();
  return *counts;
}

struct Model {
  bool cbc;
  BF_KEY key;
  uint8_t iv[kBlock];

  // Whole blocks in one direction, from the IV.
  std::string Run(const std::string& in, bool encrypt) const {
    std::string out(in.size(), '\0');
    uint8_t chain[kBlock];
    std::copy_n(iv, kBlock, chain);
    for (size_t at = 0; at < in.size(); at += kBlock) {
      uint8_t block[kBlock], result[kBlock];
      std::memcpy(block, in.data() + at, kBlock);
      if (encrypt && cbc)
        for (size_t i = 0; i < kBlock; ++i) block[i] ^= chain[i];
      BF_ecb_encrypt(block, result, &key, encrypt ? BF_ENCRYPT : BF_DECRYPT);
      if (cbc) {
        if (encrypt) {
          std::copy_n(result, kBlock, chain);
        } else {
          for (size_t i = 0; i < kBlock; ++i) result[i] ^= chain[i];
          std::memcpy(chain, in.data() + at, kBlock);
        }
      }
      std::memcpy(out.data() + at, result, kBlock);
    }
    return out;
  }
};

std::string Padded(const std::string& message) {
  const size_t pad = kBlock - message.size() % kBlock;
  return message + std::string(pad, static_cast<char>(pad));
}

// The message under valid padding, or false.
bool Unpadded(const std::string& plain, std::string& message) {
  if (plain.empty()) return false;
  const size_t pad = static_cast<unsigned char>(plain.back());
  if (pad < 1 || pad > kBlock) return false;
  for (size_t i = plain.size() - pad; i < plain.size(); ++i)
    if (static_cast<unsigned char>(plain[i]) != pad) return false;
  message = plain.substr(0, plain.size() - pad);
  return true;
}

// Sizes of the pieces bytes are fed in, chosen by the input (empty pieces too).
std::vector<size_t> Pieces(Input& in, size_t total) {
  std::vector<size_t> sizes;
  for (size_t left = total; left > 0;) {
    const size_t n = std::min<size_t>(left, static_cast<size_t>(in.Range(0, 40)));
    sizes.push_back(n);
    left -= n;
    if (in.Done() && left > 0) sizes.push_back(left), left = 0;
  }
  return sizes;
}

// Feeds the bytes in the pieces, checking that each gives what it completes:
// every whole block for encryption, all but the last whole block for decryption.
// Then Finish; false when it refused, with its message.
bool Through(host::Ref cipher, bool encrypt, const std::string& bytes,
             const std::vector<size_t>& pieces, std::string& out, std::string& error) {
  plughost::CipherStream stream(cipher, encrypt);
  FUZZ_CHECK(stream.BlockSize() == static_cast<int32_t>(kBlock), "block size %d",
             stream.BlockSize());
  out.clear();
  const plughost::CipherStream::Sink sink = [&out](std::string_view given) { out += given; };
  size_t fed = 0;
  for (const size_t n : pieces) {
    stream.Feed(bytes.data() + fed, n, sink);
    fed += n;
    const size_t whole = fed / kBlock * kBlock;
    const size_t expected = encrypt ? whole : (whole == 0 ? 0 : whole - kBlock);
    FUZZ_CHECK(out.size() == expected, "%s: %zu bytes out after %zu in", encrypt ? "enc" : "dec",
               out.size(), fed);
  }
  FUZZ_CHECK(fed == bytes.size(), "pieces cover %zu of %zu bytes", fed, bytes.size());
  try {
    stream.Finish("input", sink);
    return true;
  } catch (const plughost::CommandError& e) {
    error = e.what();
    return false;
  }
}

void Check(host::Host& h, Input& in) {
  Model model;
  model.cbc = in.Bool();
  const std::string key = in.Bytes(static_cast<size_t>(in.Range(1, 72)));
  BF_set_key(&model.key, static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(key.data()));
  const std::string iv = in.Bytes(kBlock);
  std::copy(iv.begin(), iv.end(), model.iv);
  auto make = [&] {
    host::Owned k{h.NewString(key)}, v{h.NewString(iv)};
    host::Owned cipher{
        model.cbc
            ? host::New("BlowfishCBC", "Constructor(key as String,iv as String)", k.get(), v.get())
            : host::New("BlowfishECB", "Constructor(key as String)", k.get())};
    FUZZ_CHECK(cipher.get() != nullptr, "no cipher object");
    return cipher;
  };

  // A message there and back.
  const std::string message = in.Bytes(static_cast<size_t>(in.Range(0, 100)));
  std::string sealed, opened, error;
  {
    host::Owned cipher = make();
    FUZZ_CHECK(Through(cipher.get(), true, message, Pieces(in, message.size()), sealed, error),
               "encryption refused: %s", error.c_str());
  }
  FUZZ_CHECK(sealed == model.Run(Padded(message), true), "%s encryption of %zu bytes differs",
             model.cbc ? "CBC" : "ECB", message.size());
  {
    host::Owned cipher = make();
    FUZZ_CHECK(Through(cipher.get(), false, sealed, Pieces(in, sealed.size()), opened, error),
               "decryption of our own output refused: %s", error.c_str());
  }
  FUZZ_CHECK(opened == message, "decryption does not give the message back");
  ++Seen().roundTrips;

  // Bytes to decrypt: whole blocks whose last plaintext bytes the input shapes
  // (so that valid and almost valid paddings come up), or any bytes.
  std::string cipherText;
  if (in.Bool()) {
    std::string plain = in.Bytes(kBlock * static_cast<size_t>(in.Range(1, 4)));
    const uint8_t pad = static_cast<uint8_t>(in.Range(0, 10));
    const size_t span = static_cast<size_t>(in.Range(1, static_cast<int32_t>(kBlock)));
    std::fill(plain.end() - span, plain.end(), static_cast<char>(pad));
    if (in.Bool()) plain[plain.size() - 1 - in.Range(0, kBlock - 1)] ^= 1 << in.Range(0, 7);
    cipherText = model.Run(plain, true);
  } else {
    cipherText = in.Bytes(static_cast<size_t>(in.Range(0, 40)));
  }
  std::string out;
  host::Owned cipher = make();
  const bool accepted =
      Through(cipher.get(), false, cipherText, Pieces(in, cipherText.size()), out, error);
  if (cipherText.empty() || cipherText.size() % kBlock != 0) {
    FUZZ_CHECK(!accepted &&
                   error.find("not a whole, non-zero number of 8-byte blocks") != std::string::npos,
               "%zu bytes: %s", cipherText.size(), accepted ? "accepted" : error.c_str());
    ++Seen().badLengths;
    return;
  }
  std::string expected;
  if (Unpadded(model.Run(cipherText, false), expected)) {
    FUZZ_CHECK(accepted, "valid padding refused: %s", error.c_str());
    FUZZ_CHECK(out == expected, "decryption differs from the model");
    ++Seen().validPaddings;
  } else {
    FUZZ_CHECK(!accepted, "invalid padding accepted");
    FUZZ_CHECK(error.find("the padding is not valid") != std::string::npos, "%s", error.c_str());
    FUZZ_CHECK(out.size() == cipherText.size() - kBlock, "the held block was given");
    ++Seen().invalidPaddings;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::Host& h = fuzz::HostWith({"ciphercore"});
  Input in(data, size);
  Check(h, in);
  ++fuzz::CallCount();
  fuzz::CheckBooks(h);
  return 0;
}
