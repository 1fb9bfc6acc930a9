// plughost: puts the plug-ins to work from a shell, through our host, using only
// the vocabulary each library registered.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>

#include "host/calls.h"
#include "plughost/commands.h"
#include "plughost/files.h"
#include "plughost/vocabulary.h"

namespace plughost {
namespace {

// Load order: the picture libraries after lumatone, whose class they extend.
constexpr const char* kLibraries[] = {"lumatone",   "lumascale",  "lumamix",  "pixelgrid",
                                      "ciphercore", "digestcore", "shapebase"};

constexpr const char* kUsage =
    "usage: plughost [--plugins DIR] COMMAND ...\n"
    "  list [LIBRARY]                      what each library registered\n"
    "  md5 [FILE...]                       MD5 digests, as md5sum prints them\n"
    "  hmac-md5 (--key-file F | --key-env NAME) [FILE...]\n"
    "  encrypt --mode ecb|cbc (--key-file F | --key-env NAME) [--iv-file F | --iv-env NAME]\n"
    "          INPUT OUTPUT                Blowfish, PKCS#7 padding to the block size\n"
    "  decrypt (the same options)          checks and removes the padding\n"
    "  apply EFFECT INPUT OUTPUT [options]  a picture effect on a PNG or BMP file:\n"
    "    brightness|contrast|sepia --value N, colorfilter --red R --green G --blue B,\n"
    "    grayscale --type ntsc-pal|itu-r|average|weightedaverage, invert\n"
    "        [--mask FILE] [--ignore-alpha]\n"
    "    blend --fill FILE [--mode NAME|N] [--opacity 0..1] [--at X,Y] [--size W,H]\n"
    "        [--fill-mask FILE]\n"
    "    scale --size WxH | --width W | --height H [--ignore-mask]\n"
    "    extract (OUTPUT out.png gives out-red.png, out-green.png, out-blue.png [, "
    "out-alpha.png])\n"
    "    combine (INPUT out.png reads those files back)\n"
    "    every effect: [--threads N]\n";

bool Exists(const std::string& path) {
  return std::ifstream(path).good();
}

// Loads every plug-in present in the folder.
void LoadAll(host::Host& host, const std::string& directory) {
  host.SetPluginDirectory(directory);
  bool any = false;
  for (const char* library : kLibraries) {
    if (!Exists(directory + "/" + host::Host::PluginFileName(library))) continue;
    if (!host.Load(library)) throw CommandError(host.LastError());
    any = true;
  }
  for (const std::string& error : host.Errors()) std::cerr << "plughost: " << error << '\n';
  if (!any) throw CommandError("no plug-ins found in " + directory);
}

int Run(Args args) {
  std::string directory = host::Host::DefaultPluginDirectory();
  if (args.size() >= 2 && args[0] == "--plugins") {
    directory = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    std::cout << kUsage;
    return args.empty() ? 2 : 0;
  }
  const std::string command = args[0];
  args.erase(args.begin());
  host::Host host;
  LoadAll(host, directory);
  if (command == "list") return ListCommand(host, args);
  if (command == "md5") return DigestCommand(host, args, false);
  if (command == "hmac-md5") return DigestCommand(host, args, true);
  if (command == "encrypt") return CipherCommand(host, args, true);
  if (command == "decrypt") return CipherCommand(host, args, false);
  if (command == "apply") return ApplyCommand(host, args);
  std::cerr << "plughost: unknown command " << command << '\n' << kUsage;
  return 2;
}

}  // namespace

void RequireClass(const host::Host& host, const char* className, const char* library) {
  if (host.FindClass(className) == nullptr)
    throw CommandError(std::string(className) + " is not available: " + library +
                       " is not loaded or did not register it");
}

int ListCommand(host::Host& host, Args args) {
  if (args.size() > 1) throw CommandError("usage: plughost list [LIBRARY]");
  const std::string library = args.empty() ? "" : args[0];
  if (!library.empty()) {
    const auto names = host.Libraries();
    if (std::find(names.begin(), names.end(), library) == names.end())
      throw CommandError("no library " + library + " is loaded");
  }
  PrintVocabulary(std::cout, host, library);
  return 0;
}

}  // namespace plughost

int main(int argc, char** argv) {
  try {
    return plughost::Run(plughost::Args(argv + 1, argv + argc));
  } catch (const plughost::CommandError& error) {
    std::cerr << "plughost: " << error.what() << '\n';
  } catch (const host::CallError& error) {
    std::cerr << "plughost: a library does not offer what was expected: " << error.what() << '\n';
  }
  return 1;
}
