// Loading the plug-ins for a command: every library found in a folder, in the
// order their registrations need, and a refusal to go on when one of them could
// not register.
#pragma once

#include <string>

#include "host/host.h"
#include "plughost/files.h"

namespace plughost {

// A library that the host refused to register, in whole or in part. Its message
// holds the host's reason and what to do about it.
class RegistrationError : public CommandError {
 public:
  using CommandError::CommandError;
};

// Loads every plug-in present in directory, lumatone before lumascale and
// lumamix (whose classes extend lumatone's "MPImageFilter"). Throws
// CommandError when none is there or one cannot be loaded, and
// RegistrationError when a library loaded but the host refused a record of it.
void LoadPlugins(host::Host& host, const std::string& directory);

}  // namespace plughost
