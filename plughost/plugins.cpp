#include "plughost/plugins.h"

#include <fstream>

namespace plughost {
namespace {

// Load order: a library after every library whose classes it extends.
constexpr const char* kLibraries[] = {"lumatone",   "lumascale",  "lumamix",  "pixelgrid",
                                      "ciphercore", "digestcore", "shapebase"};

// The classes other libraries extend, and the library that registers each.
struct Provider {
  const char* className;
  const char* library;
};
constexpr Provider kProviders[] = {{"MPImageFilter", "lumatone"}};

bool Exists(const std::string& path) {
  return std::ifstream(path).good();
}

// What to do about one of the host's registration errors, "library: reason".
std::string Remedy(const std::string& error, const std::string& directory) {
  for (const Provider& provider : kProviders) {
    const std::string missing =
        std::string("superclass \"") + provider.className + "\" is not registered";
    if (error.find(missing) != std::string::npos)
      return std::string("load ") + provider.library + " first: put " +
             host::Host::PluginFileName(provider.library) + " in " + directory;
  }
  const std::string library = error.substr(0, error.find(':'));
  return "this " + library + " does not suit this host: rebuild it, or remove " +
         host::Host::PluginFileName(library) + " from " + directory;
}

}  // namespace

void LoadPlugins(host::Host& host, const std::string& directory) {
  host.SetPluginDirectory(directory);
  bool any = false;
  for (const char* library : kLibraries) {
    if (!Exists(directory + "/" + host::Host::PluginFileName(library))) continue;
    if (!host.Load(library)) throw CommandError(host.LastError());
    any = true;
  }
  if (!any) throw CommandError("no plug-ins found in " + directory);
  if (host.Errors().empty()) return;
  // A class that did not register leaves its library half there: every command
  // would meet it sooner or later, so none runs.
  std::string message = "the host refused what a library registered:";
  for (const std::string& error : host.Errors())
    message += "\n  " + error + "\n    " + Remedy(error, directory);
  throw RegistrationError(message);
}

}  // namespace plughost
