// The plughost subcommands. Each gets the arguments after its name and a host
// with every plug-in found already loaded; it returns the exit status or throws
// CommandError.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "host/host.h"
#include "plughost/options.h"

namespace plughost {

int ListCommand(host::Host& host, Args args);
int DocCommand(host::Host& host, Args args);
int DigestCommand(host::Host& host, Args args, bool keyed);
int CipherCommand(host::Host& host, Args args, bool encrypt);
int ApplyCommand(host::Host& host, Args args);
int FillCommand(host::Host& host, Args args);
// apply's help: the list of effects, or one effect's options, ranges and defaults
// as its class registered them.
void PrintApplyHelp(std::ostream& out, host::Host& host, const std::string& effect);

// Throws CommandError naming the library when the class is not registered.
void RequireClass(const host::Host& host, const char* className, const char* library);

}  // namespace plughost
