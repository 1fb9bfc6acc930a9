// plughost encrypt|decrypt --mode ecb|cbc (--key-file F | --key-env NAME)
//                          [--iv-file F | --iv-env NAME] INPUT OUTPUT
//
// Streams INPUT through BlowfishECB or BlowfishCBC in pieces of 1 MiB, padded
// and unpadded as plughost/cipher_stream.h says. CBC needs an IV of exactly one
// block. OUTPUT ("-": standard output) appears only when the whole run
// succeeded; decrypted output is readable by its owner only (0600). Keys are
// 1 to 72 bytes: an empty key and bytes the cipher would ignore are refused.

#include "host/calls.h"
#include "plughost/cipher_stream.h"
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
  CipherStream stream(cipher.get(), encrypt);
  if (cbc && ivBytes != stream.BlockSize())
    throw CommandError("the IV must be exactly " + std::to_string(stream.BlockSize()) + " bytes");

  InputFile input(args[0]);
  OutputFile output(args[1], encrypt ? Privacy::Usual : Privacy::OwnerOnly);
  std::string chunk(kChunk, '\0');
  for (size_t n; (n = input.Read(chunk.data(), chunk.size())) > 0;) {
    const std::string out = stream.Feed(chunk.data(), n);
    output.Write(out.data(), out.size());
  }
  const std::string last = stream.Finish(args[0]);
  output.Write(last.data(), last.size());
  output.Commit();
  return 0;
}

}  // namespace plughost
