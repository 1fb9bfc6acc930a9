// MD5 and HMAC-MD5 of 1 MiB: the pure code, the plug-in through our host with a
// host string and a MemoryBlock, and OpenSSL in the same run. Compare throughput
// (bytes_per_second) as ratios within one run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "digestcore/hmac_md5.h"
#include "digestcore/md5.h"
#include "host/calls.h"
#include "host/host.h"

#if defined(DIGESTCORE_BENCH_OPENSSL)
#include <openssl/evp.h>
#include <openssl/hmac.h>
#endif

namespace {

using digestcore::kMd5DigestSize;

// 1048576 bytes, or 16384 MD5 blocks of 64. It must also fit in int32_t, as the MemoryBlock calls
// pass sizes as 32-bit Integers.
constexpr size_t kMessageBytes = 1 << 20;
// 20 bytes, shorter than MD5's 64-byte block, so HMAC pads it with zeros; a key over 64 bytes
// would first be hashed, which adds work.
const std::string kKey = "a key of some length";

// The uint8_t counter wraps after 255, so the message is the run 0 to 255 repeated 4096 times.
std::vector<uint8_t> Message() {
  std::vector<uint8_t> m(kMessageBytes);
  std::iota(m.begin(), m.end(), uint8_t{0});
  return m;
}

void Finish(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMessageBytes);
}

// --- pure code ------------------------------------------------------------------

void BM_Ours_Md5(benchmark::State& state) {
  const std::vector<uint8_t> m = Message();
  uint8_t digest[kMd5DigestSize];
  for (auto _ : state) {
    // A new state for every digest, so Start and Final are timed along with Update, as they are in
    // the one-shot OpenSSL call.
    digestcore::Md5State s;
    s.Start();
    s.Update(m.data(), m.size());
    s.Final(digest);
    benchmark::DoNotOptimize(digest);
  }
  Finish(state);
}
BENCHMARK(BM_Ours_Md5);

void BM_Ours_HmacMd5(benchmark::State& state) {
  const std::vector<uint8_t> m = Message();
  uint8_t digest[kMd5DigestSize];
  for (auto _ : state) {
    // Zeroed and keyed afresh in each iteration, so the key setup is timed too, as in
    // BM_OpenSSL_HmacMd5.
    digestcore::HmacMd5State s = {};
    s.Key(reinterpret_cast<const uint8_t*>(kKey.data()), kKey.size());
    s.Update(m.data(), m.size());
    s.Final(digest);
    benchmark::DoNotOptimize(digest);
  }
  Finish(state);
}
BENCHMARK(BM_Ours_HmacMd5);

// --- the plug-in through our host ------------------------------------------------

// Host, plug-in, a 1 MiB host string and MemoryBlock, made once for all plug-in
// benchmarks.
struct PluginSetup {
  host::Host host;
  host::Owned message;
  host::Owned block;
  bool loaded = false;
  PluginSetup() {
    loaded = host.Load("digestcore");
    if (!loaded) {
      std::fprintf(stderr, "digestcore: %s\n", host.LastError().c_str());
      // Leaves message and block unset, so callers must test loaded before using either.
      return;
    }
    const std::vector<uint8_t> m = Message();
    message = host::Owned(host.NewString(std::string(m.begin(), m.end())));
    block = host::Owned(
        host::New("MemoryBlock", "Constructor(bytes as Integer)", static_cast<int32_t>(m.size())));
    // The conversion operator yields a pointer to the block's bytes. The block was made with
    // m.size() bytes, so the copy fills it exactly and both inputs hold the same message.
    std::memcpy(host::Call<void*>(block.get(), "Operator_Convert() As Ptr"), m.data(), m.size());
  }
};

PluginSetup& Plugin() {
  static PluginSetup* setup = new PluginSetup;  // lives until the process ends
  return *setup;
}

// One object, one Update of the whole message, Final.
void BM_Plugin(benchmark::State& state, const char* className, bool fromBlock) {
  PluginSetup& p = Plugin();
  if (!p.loaded) {
    state.SkipWithError("digestcore did not load");
    return;
  }
  // Compared as a std::string because == on two char pointers would compare addresses. Only the
  // HMAC class is constructed with the key.
  const bool hmac = std::string(className) == "HMAC_MD5";
  host::Owned key{p.host.NewString(kKey)};
  for (auto _ : state) {
    host::Owned object{hmac ? host::New(className, "Constructor(key as String)", key.get())
                            : host::New(className)};
    // The signature text selects the Update overload; the block form also passes a start of 0 and
    // the full length, so both forms hash the same bytes.
    if (fromBlock)
      host::Call(object.get(), "Update(data as MemoryBlock,start as Integer,length as Integer)",
                 p.block.get(), int32_t{0}, static_cast<int32_t>(kMessageBytes));
    else
      host::Call(object.get(), "Update(data as String)", p.message.get());
    host::Owned digest{host::Call<hostbind::Ref>(object.get(), "Final() as String")};
    benchmark::DoNotOptimize(digest.get());
  }
  Finish(state);
}
BENCHMARK_CAPTURE(BM_Plugin, Md5String, "MD5", false);
BENCHMARK_CAPTURE(BM_Plugin, Md5MemoryBlock, "MD5", true);
BENCHMARK_CAPTURE(BM_Plugin, HmacMd5String, "HMAC_MD5", false);

// --- OpenSSL ----------------------------------------------------------------------

#if defined(DIGESTCORE_BENCH_OPENSSL)
void BM_OpenSSL_Md5(benchmark::State& state) {
  const std::vector<uint8_t> m = Message();
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  for (auto _ : state) {
    // Initialises, hashes and finishes in one call; the null last argument selects the default
    // implementation. length receives 16, the size of an MD5 digest.
    EVP_Digest(m.data(), m.size(), digest, &length, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  Finish(state);
}
BENCHMARK(BM_OpenSSL_Md5);

void BM_OpenSSL_HmacMd5(benchmark::State& state) {
  const std::vector<uint8_t> m = Message();
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  for (auto _ : state) {
    // Takes the key on every call, so no keyed state is carried from one iteration to the next.
    HMAC(EVP_md5(), kKey.data(), static_cast<int>(kKey.size()), m.data(), m.size(), digest,
         &length);
    benchmark::DoNotOptimize(digest);
  }
  Finish(state);
}
BENCHMARK(BM_OpenSSL_HmacMd5);
#endif

}  // namespace

BENCHMARK_MAIN();
