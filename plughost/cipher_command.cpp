// plughost encrypt|decrypt --mode ecb|cbc (--key-file F | --key-env NAME)
//                          [--iv-file F | --iv-env NAME] INPUT OUTPUT
//
// Streams INPUT through BlowfishECB or BlowfishCBC in pieces of 1 MiB. The
// classes pad nothing, so encryption pads to their PaddingBlockSize with PKCS#7
// (n bytes of value n, 1 <= n <= block size; always at least one byte), and
// decryption checks and removes that padding. CBC needs an IV of exactly one
// block. OUTPUT ("-": standard output) appears only when the whole run
// succeeded; decrypted output is readable by its owner only (0600). Keys are
// 1 to 72 bytes: an empty key and bytes the cipher would ignore are refused.
#include <algorithm>

#include "host/calls.h"
#include "plughost/commands.h"
#include "plughost/files.h"
#include "plughost/options.h"
#include "plughost/secrets.h"

namespace plughost {
namespace {

constexpr size_t kChunk = 1 << 20;
// Blowfish's key schedule takes at most 72 key bytes: more would be ignored.
constexpr size_t kMaxKeyBytes = 72;
constexpr size_t kMaxIvBytes = 64;  // longer is surely a mistake; exactly a block is asked

// Feeds bytes to Encrypt or Decrypt and gives back what the call returned.
std::string Step(host::Ref cipher, const char* declaration, const std::string& bytes) {
  host::Host& host = host::Host::Current();
  host::Owned data{host.NewString(bytes)};
  host::Owned result{host::Call<host::Ref>(cipher, declaration, data.get())};
  return host.StringValue(result.get());
}

}  // namespace

int CipherCommand(host::Host& host, Args args, bool encrypt) {
  const SecretSource keySource = TakeSecretOption(args, "key");
  const SecretSource ivSource = TakeSecretOption(args, "iv");
  const std::string mode = TakeOption(args, "--mode").value_or("");
  const char* verb = encrypt ? "encrypt" : "decrypt";
  RejectUnknownOptions(args);
  if (mode != "ecb" && mode != "cbc")
    throw CommandError(std::string(verb) + " needs --mode ecb or --mode cbc");
  if (args.size() != 2)
    throw CommandError(std::string("usage: plughost ") + verb +
                       " --mode ecb|cbc --key-file F|--key-env NAME"
                       " [--iv-file F|--iv-env NAME] INPUT OUTPUT");
  if (!keySource.Given()) throw CommandError("a key is needed: --key-file FILE or --key-env NAME");
  const bool cbc = mode == "cbc";
  if (cbc != ivSource.Given())
    throw CommandError(cbc ? "cbc needs an IV: --iv-file FILE or --iv-env NAME"
                           : "ecb takes no IV");
  if (keySource.FromStandardInput() + ivSource.FromStandardInput() + (args[0] == "-") > 1)
    throw CommandError("only one of the key, the IV and the input can come from standard input");
  const char* className = cbc ? "BlowfishCBC" : "BlowfishECB";
  RequireClass(host, className, "ciphercore");

  host::Owned cipher;
  int32_t ivBytes = 0;
  {
    const Secret keyBytes = ReadSecret(keySource, "key", kMaxKeyBytes, Confidential::Yes);
    host::Owned key{host.NewString(keyBytes.bytes())};
    if (cbc) {
      const Secret ivText = ReadSecret(ivSource, "IV", kMaxIvBytes, Confidential::No);
      ivBytes = static_cast<int32_t>(ivText.size());
      host::Owned iv{host.NewString(ivText.bytes())};
      cipher = host::Owned{
          host::New(className, "Constructor(key as String,iv as String)", key.get(), iv.get())};
    } else {
      cipher = host::Owned{host::New(className, "Constructor(key as String)", key.get())};
    }
  }
  if (!cipher) throw CommandError("cannot create the cipher object");
  const int32_t blockSize = host::Call<int32_t>(cipher.get(), "PaddingBlockSize() as Integer");
  if (cbc && ivBytes != blockSize)
    throw CommandError("the IV must be exactly " + std::to_string(blockSize) + " bytes");

  InputFile input(args[0]);
  OutputFile output(args[1], encrypt ? Privacy::Usual : Privacy::OwnerOnly);
  std::string chunk(kChunk, '\0');
  const char* step =
      encrypt ? "Encrypt(data as String) as String" : "Decrypt(data as String) as String";
  uint64_t total = 0;
  std::string held;  // decryption keeps the last block back: it holds the padding
  for (size_t n; (n = input.Read(chunk.data(), chunk.size())) > 0;) {
    total += n;
    std::string out = Step(cipher.get(), step, chunk.substr(0, n));
    if (!encrypt) {
      held += out;
      const size_t keep = std::min(held.size(), static_cast<size_t>(blockSize));
      out = held.substr(0, held.size() - keep);
      held.erase(0, held.size() - keep);
    }
    output.Write(out.data(), out.size());
  }

  if (encrypt) {
    const int pad = blockSize - static_cast<int>(total % blockSize);
    const std::string last = Step(cipher.get(), step, std::string(pad, static_cast<char>(pad)));
    output.Write(last.data(), last.size());
  } else {
    host::Owned rest{host::Call<host::Ref>(cipher.get(), "FinishDecrypt() as String")};
    if (rest || held.size() != static_cast<size_t>(blockSize))
      throw CommandError(args[0] +
                         " is not Blowfish output: its length is not a whole, "
                         "non-zero number of " +
                         std::to_string(blockSize) + "-byte blocks");
    const int pad = static_cast<unsigned char>(held.back());
    const bool padded = pad >= 1 && pad <= blockSize &&
                        std::all_of(held.end() - pad, held.end(),
                                    [pad](char c) { return static_cast<unsigned char>(c) == pad; });
    if (!padded) throw CommandError("wrong key or IV, or damaged data: the padding is not valid");
    output.Write(held.data(), held.size() - pad);
  }
  output.Commit();
  return 0;
}

}  // namespace plughost
