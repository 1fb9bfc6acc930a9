// "MD5" and "HMAC_MD5" driven through our host: data fed in random pieces from
// host strings and MemoryBlock ranges (nil ones too), keys of any length, Final
// called more than once, re-keying. Each digest is checked against OpenSSL: the
// first HMAC of a key against its one-shot HMAC, and every digest against an
// MD5 context fed the same bytes (OpenSSL's MD5_Final leaves the chaining words
// and the bit count in the context, as the classes' Final does, so a context
// carries on after a Final exactly as an object does). Books after every input.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace {

using fuzz::Input;
using host::Ref;

constexpr const char* kUpdate = "Update(data as String)";
constexpr const char* kUpdateBlock =
    "Update(data as MemoryBlock,start as Integer,length as Integer)";
constexpr const char* kFinal = "Final() as String";
constexpr const char* kKeyed = "Constructor(key as String)";

struct Digest {
  host::Owned ref;
  bool hmac = false;
  bool known = true;  // an HMAC object is known once keyed
  MD5_CTX ctx;
  std::string key;         // the key as given (HMAC)
  std::string outer;       // the 64-byte outer block (HMAC)
  std::string sinceKey;    // bytes fed since keying (HMAC)
  bool finalised = false;  // Final ran since keying (HMAC)
};

void Feed(Digest& d, const std::string& bytes) {
  MD5_Update(&d.ctx, bytes.data(), bytes.size());
  d.sinceKey += bytes;
}

void Key(host::Host& h, Input& in, Digest& d) {
  const bool nil = in.Byte() % 16 == 0;
  const size_t n = in.Byte() % 4 == 0 ? in.Range(60, 140) : in.Range(0, 20);
  std::string key = in.Bytes(n);
  host::Owned keyRef{nil ? nullptr : h.NewString(key)};
  host::Call(d.ref.get(), kKeyed, keyRef.get());
  if (nil) key.clear();
  d.key = key;
  if (key.size() > 64) {
    unsigned char digest[16];
    MD5(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
    key.assign(reinterpret_cast<const char*>(digest), 16);
  }
  key.resize(64, '\0');
  std::string inner(64, '\0');
  d.outer.assign(64, '\0');
  for (int i = 0; i < 64; ++i) {
    inner[i] = static_cast<char>(key[i] ^ 0x36);
    d.outer[i] = static_cast<char>(key[i] ^ 0x5c);
  }
  MD5_Init(&d.ctx);
  MD5_Update(&d.ctx, inner.data(), 64);
  d.sinceKey.clear();
  d.known = true;
  d.finalised = false;
}

void Step(host::Host& h, Input& in, Digest& d) {
  switch (in.Byte() % 6) {
    case 0: {
      const bool nil = in.Byte() % 16 == 0;
      const std::string bytes = in.Bytes(in.Byte() % 4 == 0 ? in.Range(0, 300) : in.Range(0, 70));
      host::Owned s{nil ? nullptr : h.NewString(bytes)};
      host::Call(d.ref.get(), kUpdate, s.get());
      if (!nil) Feed(d, bytes);
      break;
    }
    case 1:
    case 2: {
      const bool nil = in.Byte() % 16 == 0;
      const int32_t size = in.Range(0, 150);
      host::Owned block{host::New("MemoryBlock", "Constructor(bytes as Integer)", size)};
      auto* bytes =
          static_cast<uint8_t*>(host::Call<void*>(block.get(), "Operator_Convert() As Ptr"));
      for (int32_t i = 0; i < size; ++i) bytes[i] = in.Byte();
      const int32_t start = in.Range(0, size);
      const int32_t length = in.Range(0, size - start);
      host::Call(d.ref.get(), kUpdateBlock, nil ? nullptr : block.get(), start, length);
      if (!nil && length > 0)
        Feed(d, std::string(reinterpret_cast<const char*>(bytes) + start, length));
      break;
    }
    case 3:
    case 4: {
      host::Owned result{host::Call<Ref>(d.ref.get(), kFinal)};
      if (!d.known) return;
      FUZZ_CHECK(result && h.IsString(result.get()), "Final: no string");
      const std::string got = h.StringValue(result.get());
      unsigned char want[16];
      MD5_Final(want, &d.ctx);
      if (d.hmac) {
        MD5_Init(&d.ctx);
        MD5_Update(&d.ctx, d.outer.data(), 64);
        MD5_Update(&d.ctx, want, 16);
        MD5_Final(want, &d.ctx);
        if (!d.finalised) {
          unsigned char mac[EVP_MAX_MD_SIZE];
          unsigned int macLength = 0;
          HMAC(EVP_md5(), d.key.data(), static_cast<int>(d.key.size()),
               reinterpret_cast<const unsigned char*>(d.sinceKey.data()), d.sinceKey.size(), mac,
               &macLength);
          FUZZ_CHECK(macLength == 16 && std::memcmp(mac, want, 16) == 0,
                     "the model's HMAC differs from OpenSSL's");
        }
        d.finalised = true;
      }
      FUZZ_CHECK(got == std::string(reinterpret_cast<const char*>(want), 16),
                 "%s Final differs from OpenSSL after %zu bytes", d.hmac ? "HMAC_MD5" : "MD5",
                 d.sinceKey.size());
      break;
    }
    default:
      if (d.hmac) Key(h, in, d);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::Host& h = fuzz::HostWith({"digestcore"});
  Input in(data, size);
  {
    std::vector<Digest> digests(2);
    for (Digest& d : digests) {
      d.hmac = in.Bool();
      d.ref = host::Owned{host::New(d.hmac ? "HMAC_MD5" : "MD5")};
      MD5_Init(&d.ctx);
      // An HMAC object whose Constructor has not run has no defined result; it is
      // called, not checked, until it is keyed.
      d.known = !d.hmac;
      if (d.hmac && in.Byte() % 8 != 0) Key(h, in, d);
    }
    for (int calls = 0; calls < 24 && !in.Done(); ++calls, ++fuzz::CallCount())
      Step(h, in, digests[in.Byte() % digests.size()]);
  }
  fuzz::CheckBooks(h);
  return 0;
}
