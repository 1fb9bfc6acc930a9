// The simulated dial-up and telephony service of the Linux program. It reads its
// configuration folder:
//   rasphone.pbk  the phone book, in the Windows phone-book format: one "[name]" section
//                 per entry, in the order they are listed; our keys describe what a dial
//                 of the entry does (see the README)
//   modems        one telephony line-device name per line
//   connections   written by the service: the entries whose connection is up
// It never sees a password: the phone book holds none and the dialer passes none on.
#pragma once

#include <string>
#include <vector>

#include "dialkeep/core/platform.h"

namespace dialkeep::posix {

struct SimEntry {
  enum class Outcome { kConnect, kFail, kDrop };
  std::string name;
  Outcome outcome = Outcome::kConnect;
  int errorCode = 678;       // kFail: the RAS error raised
  int failState = 2;         // kFail: the state at which it is raised
  int dropAfterSeconds = 3;  // kDrop: how long the line stays up
  std::string problem;       // why the entry cannot be dialled, or empty
};

// The folder named by DIALKEEP_CONFIG, else $XDG_CONFIG_HOME/dialkeep, else
// $HOME/.config/dialkeep.
std::string SimConfigFolder();

class SimService final : public RasPhoneBook, public TelephonyDevices {
 public:
  explicit SimService(std::string folder);

  // The phone book's entries in file order. Returns 0, or a RAS error code when the
  // phone book exists but cannot be read. A missing phone book has no entries.
  int ReadPhoneBook(std::vector<SimEntry>* entries) const;

  uint32_t EnumEntries(RasEntryName* records, uint32_t* bufferBytes, uint32_t* entries) override;
  std::vector<std::string> LineDeviceNames() override;

  // Records whether the connection of an entry is up.
  void MarkConnected(const std::string& entry, bool up);
  std::vector<std::string> ConnectedEntries() const;

 private:
  std::string folder_;
};

}  // namespace dialkeep::posix
