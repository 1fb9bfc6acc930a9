// plughost md5 FILE...            MD5 of each file, as md5sum prints it
// plughost hmac-md5 (--key-file F | --key-env NAME) FILE...
// Standard input when no file or "-" is given.
#include <algorithm>
#include <cstdio>
#include <iostream>

#include "host/calls.h"
#include "plughost/commands.h"
#include "plughost/files.h"
#include "plughost/secrets.h"

namespace plughost {
namespace {

constexpr int32_t kChunk = 1 << 20;
// HMAC takes keys of any length (a long one is digested first); this only bounds
// what is read.
constexpr size_t kMaxKeyBytes = 1 << 16;
constexpr const char* kUpdateBlock =
    "Update(data as MemoryBlock,start as Integer,length as Integer)";

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

// md5sum's line: a name holding a backslash, a newline or a carriage return is
// escaped and the line starts with a backslash, so "md5sum -c" reads it back.
std::string Line(const std::string& digest, const std::string& name) {
  std::string escaped;
  bool escapes = false;
  for (char c : name) {
    if (c == '\\')
      escaped += "\\\\", escapes = true;
    else if (c == '\n')
      escaped += "\\n", escapes = true;
    else if (c == '\r')
      escaped += "\\r", escapes = true;
    else
      escaped += c;
  }
  return (escapes ? "\\" : "") + digest + "  " + escaped;
}

std::string DigestOf(const std::string& path, host::Ref hasher, host::Ref block, void* bytes) {
  InputFile input(path);
  for (size_t n; (n = input.Read(bytes, kChunk)) > 0;)
    host::Call(hasher, kUpdateBlock, block, int32_t{0}, static_cast<int32_t>(n));
  host::Owned digest{host::Call<host::Ref>(hasher, "Final() as String")};
  return host::Host::Current().StringValue(digest.get());
}

}  // namespace

int DigestCommand(host::Host& host, Args args, bool keyed) {
  const SecretSource keySource = keyed ? TakeSecretOption(args, "key") : SecretSource{};
  RequireClass(host, keyed ? "HMAC_MD5" : "MD5", "digestcore");
  RejectUnknownOptions(args);
  if (keyed && !keySource.Given())
    throw CommandError("hmac-md5 needs --key-file FILE or --key-env NAME");
  if (args.empty()) args.push_back("-");
  if (keySource.FromStandardInput() && std::find(args.begin(), args.end(), "-") != args.end())
    throw CommandError("the key and the data cannot both come from standard input");
  const Secret key =
      keyed ? ReadSecret(keySource, "key", kMaxKeyBytes, Confidential::Yes) : Secret();

  host::Owned block{host::New("MemoryBlock", "Constructor(bytes as Integer)", kChunk)};
  void* bytes = block ? host::Call<void*>(block.get(), "Operator_Convert() As Ptr") : nullptr;
  if (bytes == nullptr) throw CommandError("cannot get a memory block of 1 MiB");

  int status = 0;
  for (const std::string& path : args) {
    try {
      host::Owned hasher;
      if (keyed) {
        host::Owned keyString{host.NewString(key.bytes())};
        hasher = host::Owned{host::New("HMAC_MD5", "Constructor(key as String)", keyString.get())};
      } else {
        hasher = host::Owned{host::New("MD5")};
      }
      if (!hasher) throw CommandError("cannot create the digest object");
      std::cout << Line(Hex(DigestOf(path, hasher.get(), block.get(), bytes)), path) << '\n';
    } catch (const CommandError& error) {
      std::cout.flush();
      std::cerr << "plughost: " << error.what() << '\n';
      status = 1;
    }
  }
  return status;
}

}  // namespace plughost
