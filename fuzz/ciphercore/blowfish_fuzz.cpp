// "BlowfishECB" and "BlowfishCBC" driven through our host: keys of any length
// (nil, empty, longer than 72 bytes), messages fed in random pieces in both
// directions on one object, IVs set, reset and replaced, remainders finished.
// Every output is checked byte for byte against a model of the streams whose
// block cipher is OpenSSL's Blowfish, and the books after every input.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace {

using fuzz::Input;
using host::Ref;

constexpr const char* kKeyed = "Constructor(key as String)";
constexpr const char* kKeyedWithIv = "Constructor(key as String,iv as String)";
constexpr const char* kEncrypt = "Encrypt(data as String) as String";
constexpr const char* kDecrypt = "Decrypt(data as String) as String";
constexpr const char* kFinishEncrypt = "FinishEncrypt() as String";
constexpr const char* kFinishDecrypt = "FinishDecrypt() as String";

// One object and what it must hold.
struct Cipher {
  host::Owned ref;
  bool cbc = false;
  bool known = true;  // false once a call with no defined outcome ran
  bool keyed = false;
  BF_KEY key;
  uint8_t chain[8] = {};
  std::string iv;
  bool hasIv = false;
  std::string remainder[2];  // encryption, decryption
};

void Chain(Cipher& c) {
  std::fill(c.chain, c.chain + 8, 0);
  if (c.hasIv) std::copy_n(c.iv.begin(), std::min<size_t>(c.iv.size(), 8), c.chain);
}

// The stream step: every complete block of remainder + data, in order.
std::string Stream(Cipher& c, bool encrypt, const std::string& data) {
  std::string& rem = c.remainder[encrypt ? 0 : 1];
  std::string all = rem + data;
  std::string out;
  size_t at = 0;
  for (; at + 8 <= all.size(); at += 8) {
    uint8_t in[8], block[8];
    std::memcpy(in, all.data() + at, 8);
    if (encrypt) {
      if (c.cbc)
        for (int i = 0; i < 8; ++i) in[i] ^= c.chain[i];
      BF_ecb_encrypt(in, block, &c.key, BF_ENCRYPT);
      if (c.cbc) std::memcpy(c.chain, block, 8);
    } else {
      BF_ecb_encrypt(in, block, &c.key, BF_DECRYPT);
      if (c.cbc) {
        for (int i = 0; i < 8; ++i) block[i] ^= c.chain[i];
        std::memcpy(c.chain, all.data() + at, 8);
      }
    }
    out.append(reinterpret_cast<const char*>(block), 8);
  }
  rem = all.substr(at);
  return out;
}

// A host string of the bytes (nil when nil is chosen), owned by the caller.
host::Owned MaybeString(host::Host& h, Input& in, std::string& bytes, bool& nil, size_t longest) {
  nil = in.Byte() % 16 == 0;
  const size_t n =
      in.Byte() % 8 == 0 ? in.Range(0, static_cast<int32_t>(longest)) : in.Range(0, 20);
  bytes = in.Bytes(n);
  return host::Owned{nil ? nullptr : h.NewString(bytes)};
}

std::string Result(host::Host& h, Ref result, const char* what) {
  FUZZ_CHECK(result != nullptr, "%s: nil", what);
  FUZZ_CHECK(h.IsString(result), "%s: not a string", what);
  return h.StringValue(result);
}

void Key(host::Host& h, Input& in, Cipher& c) {
  std::string key, iv;
  bool nilKey, nilIv;
  host::Owned keyRef = MaybeString(h, in, key, nilKey, 90);
  const bool withIv = c.cbc && in.Bool();
  if (withIv) {
    host::Owned ivRef = MaybeString(h, in, iv, nilIv, 12);
    host::Call(c.ref.get(), kKeyedWithIv, keyRef.get(), ivRef.get());
    c.iv = nilIv ? std::string() : iv;
    c.hasIv = !nilIv;
    Chain(c);
  } else {
    host::Call(c.ref.get(), kKeyed, keyRef.get());
  }
  // Only the first 72 bytes count; an empty or nil key is the single byte 0.
  if (key.empty() || nilKey) key = std::string(1, '\0');
  BF_set_key(&c.key, static_cast<int>(std::min<size_t>(key.size(), 72)),
             reinterpret_cast<const unsigned char*>(key.data()));
  c.keyed = true;
}

void Step(host::Host& h, Input& in, Cipher& c) {
  switch (in.Byte() % 8) {
    case 0:
      Key(h, in, c);
      break;
    case 1:
    case 2:
    case 3: {
      const bool encrypt = in.Bool();
      std::string data;
      bool nil;
      host::Owned dataRef = MaybeString(h, in, data, nil, 200);
      host::Owned result{
          host::Call<Ref>(c.ref.get(), encrypt ? kEncrypt : kDecrypt, dataRef.get())};
      if (!c.keyed) {
        c.known = false;  // an unkeyed object's streams have no defined result
        return;
      }
      if (!c.known) return;
      if (nil) {
        FUZZ_CHECK(result.get() == nullptr, "nil data gave a string");
        return;
      }
      const std::string want = Stream(c, encrypt, data);
      FUZZ_CHECK(Result(h, result.get(), "stream step") == want,
                 "%s %s of %zu bytes differs from OpenSSL", c.cbc ? "CBC" : "ECB",
                 encrypt ? "Encrypt" : "Decrypt", data.size());
      break;
    }
    case 4: {
      const bool encrypt = in.Bool();
      host::Owned result{host::Call<Ref>(c.ref.get(), encrypt ? kFinishEncrypt : kFinishDecrypt)};
      if (!c.known) return;
      const std::string& rem = c.remainder[encrypt ? 0 : 1];
      if (rem.empty())
        FUZZ_CHECK(result.get() == nullptr, "Finish without a remainder gave a string");
      else
        FUZZ_CHECK(Result(h, result.get(), "Finish") == rem, "Finish: not the remainder");
      break;
    }
    case 5:
      host::Call(c.ref.get(), "Reset()");
      c.remainder[0].clear();
      c.remainder[1].clear();
      Chain(c);
      c.known = c.keyed;  // Reset leaves nothing of an earlier unkeyed call
      break;
    case 6:
      if (c.cbc) {
        std::string iv;
        bool nil;
        host::Owned ivRef = MaybeString(h, in, iv, nil, 12);
        host::Set<Ref>(c.ref.get(), "InitVector", ivRef.get());
        c.iv = nil ? std::string() : iv;
        c.hasIv = !nil;
        Chain(c);
      }
      break;
    default:
      FUZZ_CHECK(host::Call<int32_t>(c.ref.get(), "PaddingBlockSize() as Integer") == 8,
                 "PaddingBlockSize");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::Host& h = fuzz::HostWith({"ciphercore"});
  Input in(data, size);
  {
    std::vector<Cipher> ciphers(2);
    for (Cipher& c : ciphers) {
      c.cbc = in.Bool();
      c.ref = host::Owned{host::New(c.cbc ? "BlowfishCBC" : "BlowfishECB")};
      if (in.Byte() % 8 != 0) Key(h, in, c);
    }
    for (int calls = 0; calls < 24 && !in.Done(); ++calls, ++fuzz::CallCount())
      Step(h, in, ciphers[in.Byte() % ciphers.size()]);
  }
  fuzz::CheckBooks(h);
  return 0;
}
