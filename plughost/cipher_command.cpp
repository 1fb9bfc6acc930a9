// plughost encrypt|decrypt --mode ecb|cbc (--key-file F | --key-env NAME)
//                          [--iv-file F | --iv-env NAME] INPUT OUTPUT
// plughost encrypt|decrypt (--pass-file F | --pass-env NAME) [--iter N] INPUT OUTPUT
//
// Streams INPUT through BlowfishECB or BlowfishCBC in pieces of 64 KiB, padded
// and unpadded as plughost/cipher_stream.h says. CBC needs an IV of exactly one
// block. OUTPUT ("-": standard output) appears only when the whole run
// succeeded; decrypted output is readable by its owner only (0600). Keys are
// 1 to 72 bytes: an empty key and bytes the cipher would ignore are refused.
//
// With a password the file is in the salted format of "openssl enc -bf-cbc
// -pbkdf2": "Salted__", 8 random bytes of salt, then the CBC ciphertext. PBKDF2
// with HMAC-SHA-256 over the password and salt gives 24 bytes: the 16-byte key
// and the 8-byte IV, as openssl takes them for bf-cbc.

#include <cstring>

#include "host/calls.h"
#include "plughost/cipher_stream.h"
#include "plughost/commands.h"
#include "plughost/files.h"
#include "plughost/key_derivation.h"
#include "plughost/options.h"
#include "plughost/secrets.h"

namespace plughost {
namespace {

// Pieces small enough that the input, the cipher's output and the result string
// stay in the processor's caches between the steps.
constexpr size_t kChunk = 64 << 10;
// Blowfish's key schedule takes at most 72 key bytes: more would be ignored.
constexpr size_t kMaxKeyBytes = 72;
constexpr size_t kMaxIvBytes = 64;  // longer is surely a mistake; exactly a block is asked

// The salted format, as openssl enc writes it for bf-cbc.
constexpr char kMagic[] = "Salted__";
constexpr size_t kMagicBytes = 8;
constexpr size_t kSaltBytes = 8;
constexpr size_t kDerivedKeyBytes = 16;
constexpr size_t kDerivedIvBytes = 8;
constexpr int32_t kDefaultIterations = 10000;  // openssl enc -pbkdf2's
// openssl reads at most this much of a password file's line.
constexpr size_t kMaxPasswordBytes = 1023;

const char* const kUsage =
    " --mode ecb|cbc --key-file F|--key-env NAME [--iv-file F|--iv-env NAME] INPUT OUTPUT\n"
    "   or: plughost VERB --pass-file F|--pass-env NAME [--iter N] INPUT OUTPUT";

host::Owned NewCipher(host::Host& host, const char* className, std::string_view keyBytes,
                      const std::string* ivBytes) {
  host::Owned key{host.NewString(keyBytes)};
  if (ivBytes == nullptr)
    return host::Owned{host::New(className, "Constructor(key as String)", key.get())};
  host::Owned iv{host.NewString(*ivBytes)};
  return host::Owned{
      host::New(className, "Constructor(key as String,iv as String)", key.get(), iv.get())};
}

// Reads exactly size bytes unless the input ends first; the count read.
size_t ReadFully(InputFile& input, char* bytes, size_t size) {
  size_t done = 0;
  for (size_t n; done < size && (n = input.Read(bytes + done, size - done)) > 0;) done += n;
  return done;
}

// Streams the rest of input through the stream into output, which it commits.
// One host string of kChunk bytes carries every whole piece of input, refilled
// in place; the output goes to the file straight from the cipher's results.
void Stream(CipherStream& stream, InputFile& input, OutputFile& output, const std::string& name) {
  host::Host& host = host::Host::Current();
  const CipherStream::Sink sink = [&output](std::string_view bytes) {
    output.Write(bytes.data(), bytes.size());
  };
  host::Owned piece{host.NewString(std::string(kChunk, '\0'))};
  char* bytes = host.WritableStringBytes(piece.get());
  if (bytes == nullptr) throw CommandError("cannot make the buffer for the input");
  for (size_t n; (n = ReadFully(input, bytes, kChunk)) > 0;) {
    if (n == kChunk)
      stream.Feed(piece.get(), sink);
    else
      stream.Feed(bytes, n, sink);
  }
  stream.Finish(name, sink);
  output.Commit();
}

int PasswordCommand(host::Host& host, const Args& args, bool encrypt, const SecretSource& source,
                    int32_t iterations) {
  RequireClass(host, "BlowfishCBC", "ciphercore");
  const std::string& inputName = args[0];
  InputFile input(inputName);
  unsigned char salt[kSaltBytes];
  if (encrypt) {
    platform::RandomBytes(salt, sizeof salt);
  } else {
    char header[kMagicBytes + kSaltBytes];
    const size_t got = ReadFully(input, header, sizeof header);
    if (got < sizeof header || std::memcmp(header, kMagic, kMagicBytes) != 0)
      throw CommandError(inputName +
                         " was not encrypted with a password: it does not begin with the "
                         "\"Salted__\" header of the salted format");
    std::memcpy(salt, header + kMagicBytes, sizeof salt);
  }

  host::Owned cipher;
  {
    const Secret password = ReadPassword(source, kMaxPasswordBytes);
    Secret derived(kDerivedKeyBytes + kDerivedIvBytes);
    derived.bytes().resize(kDerivedKeyBytes + kDerivedIvBytes);  // within the reserved room
    platform::DerivePbkdf2Sha256(
        password.bytes(), salt, sizeof salt, static_cast<uint32_t>(iterations),
        reinterpret_cast<unsigned char*>(derived.bytes().data()), derived.size());
    // Not secret once the salt is known, but wiped with the key all the same.
    Secret iv(kDerivedIvBytes);
    iv.bytes().assign(derived.bytes(), kDerivedKeyBytes, kDerivedIvBytes);
    cipher = NewCipher(host, "BlowfishCBC",
                       std::string_view(derived.bytes()).substr(0, kDerivedKeyBytes), &iv.bytes());
  }
  if (!cipher) throw CommandError("cannot create the cipher object");
  CipherStream stream(cipher.get(), encrypt, "password");

  OutputFile output(args[1], encrypt ? Privacy::Usual : Privacy::OwnerOnly);
  if (encrypt) {
    output.Write(kMagic, kMagicBytes);
    output.Write(reinterpret_cast<const char*>(salt), sizeof salt);
  }
  Stream(stream, input, output, inputName);
  return 0;
}

}  // namespace

int CipherCommand(host::Host& host, Args args, bool encrypt) {
  const OptionSpecs accepted = {{"--key-file", true}, {"--key-env", true},   {"--iv-file", true},
                                {"--iv-env", true},   {"--pass-file", true}, {"--pass-env", true},
                                {"--iter", true},     {"--mode", true}};
  Args operands = TakeOperands(args, accepted);
  const SecretSource keySource = TakeSecretOption(args, "key");
  const SecretSource ivSource = TakeSecretOption(args, "iv");
  const SecretSource passSource = TakeSecretOption(args, "pass");
  const std::optional<std::string> iterText = TakeOption(args, "--iter");
  const std::optional<std::string> modeOption = TakeOption(args, "--mode");
  const std::string verb = encrypt ? "encrypt" : "decrypt";
  RejectUnknownOptions(args);
  args = std::move(operands);
  if (args.size() != 2) {
    std::string usage = kUsage;
    usage.replace(usage.find("VERB"), 4, verb);
    throw UsageError("usage: plughost " + verb + usage);
  }

  if (passSource.Given()) {
    if (keySource.Given() || ivSource.Given())
      throw UsageError("give either a password or a key and IV, not both");
    if (modeOption && *modeOption != "cbc")
      throw UsageError("a password works with cbc only (the format of openssl enc -bf-cbc)");
    if (passSource.FromStandardInput() && args[0] == "-")
      throw UsageError("only one of the password and the input can come from standard input");
    int32_t iterations = kDefaultIterations;
    if (iterText) {
      iterations = ParseInteger(*iterText, "--iter");
      if (iterations < 1) throw UsageError("--iter must be at least 1");
    }
    return PasswordCommand(host, args, encrypt, passSource, iterations);
  }
  if (iterText) throw UsageError("--iter goes with --pass-file or --pass-env");

  const std::string mode = modeOption.value_or("");
  if (mode != "ecb" && mode != "cbc")
    throw UsageError(verb + " needs --mode ecb or --mode cbc, or a password");
  if (!keySource.Given())
    throw UsageError("a key is needed: --key-file FILE or --key-env NAME (or a password)");
  const bool cbc = mode == "cbc";
  if (cbc != ivSource.Given())
    throw UsageError(cbc ? "cbc needs an IV: --iv-file FILE or --iv-env NAME" : "ecb takes no IV");
  if (keySource.FromStandardInput() + ivSource.FromStandardInput() + (args[0] == "-") > 1)
    throw UsageError("only one of the key, the IV and the input can come from standard input");
  const char* className = cbc ? "BlowfishCBC" : "BlowfishECB";
  RequireClass(host, className, "ciphercore");

  host::Owned cipher;
  int32_t ivBytes = 0;
  {
    const Secret keyBytes = ReadSecret(keySource, "key", kMaxKeyBytes, Confidential::Yes);
    if (cbc) {
      const Secret ivText = ReadSecret(ivSource, "IV", kMaxIvBytes, Confidential::No);
      ivBytes = static_cast<int32_t>(ivText.size());
      cipher = NewCipher(host, className, keyBytes.bytes(), &ivText.bytes());
    } else {
      cipher = NewCipher(host, className, keyBytes.bytes(), nullptr);
    }
  }
  if (!cipher) throw CommandError("cannot create the cipher object");
  CipherStream stream(cipher.get(), encrypt);
  if (cbc && ivBytes != stream.BlockSize())
    throw CommandError("the IV must be exactly " + std::to_string(stream.BlockSize()) + " bytes");

  InputFile input(args[0]);
  OutputFile output(args[1], encrypt ? Privacy::Usual : Privacy::OwnerOnly);
  Stream(stream, input, output, args[0]);
  return 0;
}

}  // namespace plughost
