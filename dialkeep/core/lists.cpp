// List mode: the phone book's entry names and the modem names, each into a list file.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dialkeep/core/form.h"

namespace dialkeep {
namespace {

// Names of the phone book's entries, each followed by "|". The first call offers room
// for one record; when the system answers that it needs more, the call is repeated with
// room for as many records as it reported. Any other failure lists no entry.
std::string EntryNames(RasPhoneBook& phoneBook) {
  std::vector<RasEntryName> records(1);
  records[0].dwSize = kRasEntryNameSize;
  uint32_t bytes = kRasEntryNameSize;
  uint32_t count = 0;
  uint32_t result = phoneBook.EnumEntries(records.data(), &bytes, &count);
  if (result == kRasBufferTooSmall) {
    if (count == 0 || count > std::numeric_limits<uint32_t>::max() / kRasEntryNameSize) {
      return "";
    }
    records.assign(count, RasEntryName{});
    records[0].dwSize = kRasEntryNameSize;
    bytes = count * kRasEntryNameSize;
    count = 0;
    result = phoneBook.EnumEntries(records.data(), &bytes, &count);
  }
  if (result != 0) return "";
  std::string names;
  // Only records that are in the buffer are read, whatever count says.
  const size_t filled = std::min<size_t>(count, records.size());
  for (size_t i = 0; i < filled; ++i) {
    const RasEntryName& record = records[i];
    names.append(record.szEntryName, strnlen(record.szEntryName, sizeof record.szEntryName));
    names += '|';
  }
  return names;
}

}  // namespace

void TfDialKeep::WriteEntryLists() {
  try {
    const std::string entries = "LAN|" + EntryNames(p_.phoneBook);
    const std::string entryFile = FWorkDir + "rasentries.cfg";
    p_.system.EraseFile(entryFile);
    p_.system.WriteNewFile(entryFile, entries);

    std::string modems;
    for (const std::string& name : p_.tapi.LineDeviceNames()) modems += name + "|";
    const std::string modemFile = FWorkDir + "tapimdms.cfg";
    p_.system.EraseFile(modemFile);
    p_.system.WriteNewFile(modemFile, modems);
  } catch (...) {
    // The rest of the lists is skipped without a word; the program still ends.
  }
  p_.app.Terminate();
}

}  // namespace dialkeep
