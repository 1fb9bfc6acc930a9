// Blowfish ECB and CBC over 1 MiB and one key schedule: the pure code, the
// plug-in through our host with host strings, and OpenSSL's Blowfish in the same
// run. Compare throughput (bytes_per_second) or time as ratios within one run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "bench/own_time.h"
#include "ciphercore/blowfish.h"
#include "ciphercore/blowfish_modes.h"
#include "ciphercore/blowfish_stream.h"
#include "host/calls.h"
#include "host/host.h"

#if defined(CIPHERCORE_BENCH_OPENSSL)
// Blowfish is only in OpenSSL's legacy low-level interface.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/blowfish.h>
#endif

namespace {

using ciphercore::KeySchedule;

// 1048576 bytes, a multiple of Blowfish's 8-byte block, so the ECB and CBC loops can work on
// size() / 8 = 131072 whole blocks with nothing left over. Keep it a multiple of 8 if it changes.
constexpr size_t kMessageBytes = 1 << 20;
const std::string kKey = "0123456789abcdef";

// iota counts in uint8_t and wraps after 255, so byte i is i mod 256 and each benchmark gets the
// same input on every run.
std::vector<uint8_t> Message() {
  std::vector<uint8_t> m(kMessageBytes);
  std::iota(m.begin(), m.end(), uint8_t{0});
  return m;
}

// The static is filled on the first call; later calls cost only the check that it is initialised.
// That matters because the ECB and CBC benchmarks call this inside their timed loops.
const KeySchedule& Schedule() {
  static const KeySchedule ks = [] {
    KeySchedule s;
    ciphercore::ExpandKey(s, reinterpret_cast<const uint8_t*>(kKey.data()), kKey.size());
    return s;
  }();
  return ks;
}

// Call it after the timed loop, when iterations() holds the final count; the library divides the
// total by the time to give bytes_per_second.
void Finish(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMessageBytes);
}

// --- pure code ------------------------------------------------------------------

void BM_Ours_KeySchedule(benchmark::State& state) {
  KeySchedule ks;
  for (auto _ : state) {
    ciphercore::ExpandKey(ks, reinterpret_cast<const uint8_t*>(kKey.data()), kKey.size());
    // Marks the schedule as used, so the compiler cannot drop the expansion as dead work.
    benchmark::DoNotOptimize(ks.p[0]);
  }
}
BENCHMARK(BM_Ours_KeySchedule);

// The direction is a template argument, so the choice of function is a constant and adds no branch
// to the loop. Decryption runs over the same counting bytes rather than real ciphertext, which
// works because every 8-byte value is a valid Blowfish block.
template <bool kEncrypt>
void BM_Ours_Ecb(benchmark::State& state) {
  const std::vector<uint8_t> in = Message();
  std::vector<uint8_t> out(in.size());
  for (auto _ : state) {
    (kEncrypt ? ciphercore::EcbEncrypt : ciphercore::EcbDecrypt)(Schedule(), in.data(), out.data(),
                                                                 in.size() / 8);
    benchmark::DoNotOptimize(out.data());
  }
  Finish(state);
}
BENCHMARK(BM_Ours_Ecb<true>)->Name("BM_Ours_EcbEncrypt");
BENCHMARK(BM_Ours_Ecb<false>)->Name("BM_Ours_EcbDecrypt");

template <bool kEncrypt>
void BM_Ours_Cbc(benchmark::State& state) {
  const std::vector<uint8_t> in = Message();
  std::vector<uint8_t> out(in.size());
  // Set once before the loop and not reset between iterations.
  uint8_t chain[8] = {};
  for (auto _ : state) {
    (kEncrypt ? ciphercore::CbcEncrypt : ciphercore::CbcDecrypt)(Schedule(), chain, in.data(),
                                                                 out.data(), in.size() / 8);
    benchmark::DoNotOptimize(out.data());
  }
  Finish(state);
}
BENCHMARK(BM_Ours_Cbc<true>)->Name("BM_Ours_CbcEncrypt");
BENCHMARK(BM_Ours_Cbc<false>)->Name("BM_Ours_CbcDecrypt");

// The stream step as the plug-in runs it, output buffer allocation included.
template <ciphercore::Mode kMode, bool kEncrypt>
void BM_Ours_Stream(benchmark::State& state) {
  const std::vector<uint8_t> in = Message();
  ciphercore::BlowfishStream stream;
  // Init, then SetKey, both once before the loop, so that key expansion stays out of the streaming
  // figure; Release follows the loop.
  stream.Init();
  stream.SetKey(reinterpret_cast<const uint8_t*>(kKey.data()), kKey.size());
  for (auto _ : state) {
    // Plain new[] leaves the bytes uninitialised. std::make_unique<uint8_t[]> would clear the
    // whole buffer and add that cost to every iteration.
    std::unique_ptr<uint8_t[]> out(new uint8_t[ciphercore::BlowfishStream::OutputBound(in.size())]);
    const size_t n = kEncrypt ? stream.Encrypt(kMode, in.data(), in.size(), out.get())
                              : stream.Decrypt(kMode, in.data(), in.size(), out.get());
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out.get());
  }
  stream.Release();
  Finish(state);
}
BENCHMARK(BM_Ours_Stream<ciphercore::Mode::Ecb, true>)->Name("BM_Ours_StreamEcbEncrypt");
BENCHMARK(BM_Ours_Stream<ciphercore::Mode::Cbc, true>)->Name("BM_Ours_StreamCbcEncrypt");

// --- the plug-in through our host ------------------------------------------------

// Host, plug-in and a 1 MiB host string, made once for all plug-in benchmarks.
struct PluginSetup {
  host::Host host;
  host::Owned message;
  bool loaded = false;
  // A failed load is printed and kept in loaded instead of ending the process, so the pure-code
  // and OpenSSL benchmarks still run. Each plug-in benchmark must test loaded before it uses the
  // class.
  PluginSetup() {
    loaded = host.Load("ciphercore");
    if (!loaded) std::fprintf(stderr, "ciphercore: %s\n", host.LastError().c_str());
    const std::vector<uint8_t> m = Message();
    message = host::Owned(host.NewString(std::string(m.begin(), m.end())));
  }
};

// Made when the first plug-in benchmark runs, before its timed loop, so a run filtered to other
// benchmarks never creates the host.
PluginSetup& Plugin() {
  static PluginSetup* setup = new PluginSetup;  // lives until the process ends
  return *setup;
}

void BM_Plugin(benchmark::State& state, const char* className, bool encrypt) {
  PluginSetup& p = Plugin();
  if (!p.loaded) {
    state.SkipWithError("ciphercore did not load");
    return;
  }
  host::Owned key{p.host.NewString(kKey)};
  // Built once outside the loop, so the figure covers the cipher call alone; BM_Plugin_Constructor
  // times construction.
  host::Owned object{host::New(className, "Constructor(key as String)", key.get())};
  const char* declaration =
      encrypt ? "Encrypt(data as String) as String" : "Decrypt(data as String) as String";
  // Made after the key and object and reported straight after the loop, so that it brackets only
  // the timed calls.
  const bench::HostShare share(p.host);
  for (auto _ : state) {
    // result is destroyed at the end of each iteration, so giving up the returned string is part
    // of the measured time.
    host::Owned result{host::Call<hostbind::Ref>(object.get(), declaration, p.message.get())};
    benchmark::DoNotOptimize(result.get());
  }
  share.Report(state);
  Finish(state);
}
// The second argument becomes a name suffix, as in BM_Plugin/EcbEncrypt, which is what a benchmark
// filter has to match.
BENCHMARK_CAPTURE(BM_Plugin, EcbEncrypt, "BlowfishECB", true);
BENCHMARK_CAPTURE(BM_Plugin, EcbDecrypt, "BlowfishECB", false);
BENCHMARK_CAPTURE(BM_Plugin, CbcEncrypt, "BlowfishCBC", true);
BENCHMARK_CAPTURE(BM_Plugin, CbcDecrypt, "BlowfishCBC", false);

// Each iteration makes and destroys one object from a key string made beforehand. No bytes are
// reported, so compare times here, not throughput.
void BM_Plugin_Constructor(benchmark::State& state) {
  PluginSetup& p = Plugin();
  if (!p.loaded) {
    state.SkipWithError("ciphercore did not load");
    return;
  }
  host::Owned key{p.host.NewString(kKey)};
  for (auto _ : state) {
    host::Owned object{host::New("BlowfishECB", "Constructor(key as String)", key.get())};
    benchmark::DoNotOptimize(object.get());
  }
}
BENCHMARK(BM_Plugin_Constructor);

// --- OpenSSL ----------------------------------------------------------------------

#if defined(CIPHERCORE_BENCH_OPENSSL)
const BF_KEY& OpenSslKey() {
  // BF_set_key fills the whole structure, so k needs no initialiser. It uses the same key as
  // Schedule(), which keeps the two sides comparable.
  static const BF_KEY key = [] {
    BF_KEY k;
    BF_set_key(&k, static_cast<int>(kKey.size()), reinterpret_cast<const uint8_t*>(kKey.data()));
    return k;
  }();
  return key;
}

// The counterpart of BM_Ours_KeySchedule: same key, one structure overwritten each time, and one
// word of the result kept in use.
void BM_OpenSSL_KeySchedule(benchmark::State& state) {
  BF_KEY key;
  for (auto _ : state) {
    BF_set_key(&key, static_cast<int>(kKey.size()), reinterpret_cast<const uint8_t*>(kKey.data()));
    benchmark::DoNotOptimize(key.P[0]);
  }
}
BENCHMARK(BM_OpenSSL_KeySchedule);

// OpenSSL's ECB interface takes one block a call.
template <int kDirection>
void BM_OpenSSL_Ecb(benchmark::State& state) {
  const std::vector<uint8_t> in = Message();
  std::vector<uint8_t> out(in.size());
  for (auto _ : state) {
    // One call per 8 bytes makes 131072 calls per message, so call overhead is part of this
    // figure, while EcbEncrypt and EcbDecrypt take all blocks in one call.
    for (size_t i = 0; i < in.size(); i += 8)
      BF_ecb_encrypt(&in[i], &out[i], &OpenSslKey(), kDirection);
    benchmark::DoNotOptimize(out.data());
  }
  Finish(state);
}
BENCHMARK(BM_OpenSSL_Ecb<BF_ENCRYPT>)->Name("BM_OpenSSL_EcbEncrypt");
BENCHMARK(BM_OpenSSL_Ecb<BF_DECRYPT>)->Name("BM_OpenSSL_EcbDecrypt");

template <int kDirection>
void BM_OpenSSL_Cbc(benchmark::State& state) {
  const std::vector<uint8_t> in = Message();
  std::vector<uint8_t> out(in.size());
  uint8_t iv[8] = {};
  for (auto _ : state) {
    // The length is in bytes here, not in blocks as for CbcEncrypt. OpenSSL writes the last
    // ciphertext block back into iv, so each iteration chains on from the one before.
    BF_cbc_encrypt(in.data(), out.data(), static_cast<long>(in.size()), &OpenSslKey(), iv,
                   kDirection);
    benchmark::DoNotOptimize(out.data());
  }
  Finish(state);
}
BENCHMARK(BM_OpenSSL_Cbc<BF_ENCRYPT>)->Name("BM_OpenSSL_CbcEncrypt");
BENCHMARK(BM_OpenSSL_Cbc<BF_DECRYPT>)->Name("BM_OpenSSL_CbcDecrypt");
#endif

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
