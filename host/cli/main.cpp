// plughost: puts the plug-ins to work from a shell through our host.
//   plughost [--plugins DIR] list [LIBRARY]
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "host/cli/vocabulary.h"
#include "host/host.h"

namespace {

// Load order: the picture libraries after lumatone, whose class they extend.
constexpr const char* kLibraries[] = {"lumatone",  "lumascale",  "lumamix",  "pixelgrid",
                                      "ciphercore", "digestcore", "shapebase"};

// Exit status 2 marks a malformed command line; main answers 1 when loading or the library lookup
// fails.
int Usage() {
  std::cerr << "usage: plughost [--plugins DIR] list [LIBRARY]\n";
  return 2;
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

// Loads every plug-in present; false when none is.
bool LoadAll(host::Host& host, const std::string& directory) {
  host.SetPluginDirectory(directory);
  bool any = false;
  for (const char* library : kLibraries) {
    const std::string path = directory + "/" + host::Host::PluginFileName(library);
    // A missing file is passed over without a message, so a folder holding some of the libraries
    // still works. A file that is present but does not load is reported below.
    if (!Exists(path)) continue;
    if (!host.Load(library)) {
      std::cerr << "plughost: " << host.LastError() << '\n';
      continue;
    }
    any = true;
  }
  // Registration errors leave Load's answer true, so they are printed here even when the loop saw
  // no failure.
  for (const std::string& error : host.Errors()) std::cerr << "plughost: " << error << '\n';
  if (!any) std::cerr << "plughost: no plug-ins found in " << directory << '\n';
  return any;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string directory = host::Host::DefaultPluginDirectory();
  if (args.size() >= 2 && args[0] == "--plugins") {
    directory = args[1];
    // Both words go, so that args[0] is the command: "--plugins p list lumamix" becomes "list
    // lumamix".
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return Usage();

  host::Host host;
  if (args[0] == "list" && args.size() <= 2) {
    if (!LoadAll(host, directory)) return 1;
    const std::string library = args.size() == 2 ? args[1] : "";
    // Version 0 alone does not prove that a library is absent, since a loaded one may have
    // registered no version; its classes are asked for too.
    if (!library.empty() && host.PluginVersion(library) == 0 && host.Classes(library).empty()) {
      std::cerr << "plughost: no library " << library << " is loaded\n";
      return 1;
    }
    plughost::PrintVocabulary(std::cout, host, library);
    return 0;
  }
  return Usage();
}
