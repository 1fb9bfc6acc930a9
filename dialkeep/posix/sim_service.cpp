/*
 * Simulates the dial-up service from plain files in one folder. ReadPhoneBook parses the phone
 * book afresh on each call, and EnumEntries packs its result into the caller's RAS records. The
 * connections file is the only state the service writes: MarkConnected reads the list, changes it
 * and replaces the file, so the list outlives the process. A bad value does not fail the whole
 * book; it is noted in that entry's problem field.
 */
#include "dialkeep/posix/sim_service.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "dialkeep/core/text.h"

namespace dialkeep::posix {
namespace {

// EnumEntries copies names without measuring them again, so this must stay below the size of
// szEntryName.
constexpr size_t kMaxEntryName = 256;

bool ParseInt(const std::string& text, int* value) {
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, *value);
  // The whole text must be a number: "12x" stops early and an empty text is an error. "-1" is
  // refused too, but value has been overwritten by then.
  return error == std::errc() && stop == end && *value >= 0;
}

bool SameWord(const std::string& a, const char* b) {
  return a.size() == std::strlen(b) && std::equal(a.begin(), a.end(), b, [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Applies one "key=value" line of an entry; our keys only, the rest of the format is
// the entry's business and ignored here.
void ApplyKey(const std::string& key, const std::string& value, SimEntry* entry) {
  bool ok = true;
  if (SameWord(key, "SimOutcome")) {
    if (SameWord(value, "connect")) {
      entry->outcome = SimEntry::Outcome::kConnect;
    } else if (SameWord(value, "fail")) {
      entry->outcome = SimEntry::Outcome::kFail;
    } else if (SameWord(value, "drop")) {
      entry->outcome = SimEntry::Outcome::kDrop;
    } else {
      ok = false;
    }
  } else if (SameWord(key, "SimError")) {
    // 0 is refused because it would mean success; the other two numbers may be 0.
    ok = ParseInt(value, &entry->errorCode) && entry->errorCode > 0;
  } else if (SameWord(key, "SimFailState")) {
    ok = ParseInt(value, &entry->failState);
  } else if (SameWord(key, "SimDropAfter")) {
    ok = ParseInt(value, &entry->dropAfterSeconds);
  }
  // Unknown keys leave ok true and pass silently. The first bad line is the one reported, for
  // example "SimError=0 is not valid".
  if (!ok && entry->problem.empty()) entry->problem = key + "=" + value + " is not valid";
}

}  // namespace

std::string SimConfigFolder() {
  // A variable that is set but empty counts as unset, here and for XDG_CONFIG_HOME.
  if (const char* dir = std::getenv("DIALKEEP_CONFIG"); dir && *dir) return dir;
  if (const char* dir = std::getenv("XDG_CONFIG_HOME"); dir && *dir) {
    return std::string(dir) + "/dialkeep";
  }
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config/dialkeep";
}

SimService::SimService(std::string folder) : folder_(std::move(folder)) {}

int SimService::ReadPhoneBook(std::vector<SimEntry>* entries) const {
  entries->clear();
  const std::string path = folder_ + "/rasphone.pbk";
  std::ifstream in(path, std::ios::binary);
  if (!in) return access(path.c_str(), F_OK) != 0 ? 0 : kRasCannotOpenPhonebook;
  std::string line;
  // Points into the vector, whose elements may move when it grows, so it is set anew after each
  // push_back.
  SimEntry* current = nullptr;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      const std::string name = line.substr(1, line.size() - 2);
      const bool known = std::any_of(entries->begin(), entries->end(),
                                     [&](const SimEntry& e) { return e.name == name; });
      // A name RAS could not hold, or a second section of the same name, is skipped.
      if (name.empty() || name.size() > kMaxEntryName || known) {
        // Without this the skipped section's keys would be applied to the entry before it.
        current = nullptr;
        continue;
      }
      entries->push_back(SimEntry{});
      current = &entries->back();
      current->name = name;
      continue;
    }
    // Only the first equals sign splits the line, so a value may contain more of them.
    const size_t equals = line.find('=');
    if (current && equals != std::string::npos) {
      ApplyKey(Trim(line.substr(0, equals)), Trim(line.substr(equals + 1)), current);
    }
  }
  if (in.bad()) return kRasCannotOpenPhonebook;
  return 0;
}

// Works in two calls: the caller sets dwSize in the first record, and if the buffer is too small
// it gets the entry count and the bytes needed, with no record filled. It then calls again with a
// buffer of that size.
uint32_t SimService::EnumEntries(RasEntryName* records, uint32_t* bufferBytes, uint32_t* entries) {
  if (!records || !bufferBytes || !entries) return 87;  // ERROR_INVALID_PARAMETER
  if (records[0].dwSize != kRasEntryNameSize) return kRasInvalidSize;
  std::vector<SimEntry> book;
  if (const int error = ReadPhoneBook(&book); error != 0) return error;
  // Multiplied in 64 bits so that a large book cannot wrap round and seem to fit.
  const uint64_t needed = uint64_t{book.size()} * kRasEntryNameSize;
  *entries = static_cast<uint32_t>(book.size());
  if (*bufferBytes < needed) {
    *bufferBytes = static_cast<uint32_t>(needed);
    return kRasBufferTooSmall;
  }
  for (size_t i = 0; i < book.size(); ++i) {
    RasEntryName& record = records[i];
    // Read before the memset, which for the first record clears the very field it comes from. The
    // cleared bytes also end the strings copied below.
    const uint32_t size = records[0].dwSize;
    std::memset(&record, 0, sizeof record);
    record.dwSize = size;
    std::memcpy(record.szEntryName, book[i].name.data(), book[i].name.size());
    const std::string phoneBook = folder_ + "/rasphone.pbk";
    std::memcpy(record.szPhonebookPath, phoneBook.data(),
                std::min(phoneBook.size(), sizeof record.szPhonebookPath - 1));
  }
  return 0;
}

std::vector<std::string> SimService::LineDeviceNames() {
  std::vector<std::string> names;
  std::ifstream in(folder_ + "/modems", std::ios::binary);
  std::string line;
  // A missing file gives no names, as the first read fails. Unlike in the phone book, a semicolon
  // does not start a comment here.
  while (std::getline(in, line)) {
    line = Trim(line);
    if (!line.empty() && line[0] != '#') names.push_back(line);
  }
  return names;
}

std::vector<std::string> SimService::ConnectedEntries() const {
  std::vector<std::string> names;
  std::ifstream in(folder_ + "/connections", std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // Lines are not trimmed: a section such as "[ a ]" keeps its inner spaces in the name, and
    // MarkConnected must find exactly that name again.
    if (!line.empty()) names.push_back(line);
  }
  return names;
}

void SimService::MarkConnected(const std::string& entry, bool up) {
  std::vector<std::string> names = ConnectedEntries();
  // Removing the name first keeps it in the list at most once, even when it is marked up twice.
  names.erase(std::remove(names.begin(), names.end(), entry), names.end());
  if (up) names.push_back(entry);
  // Replaced whole, so that a reader never sees half a list.
  const std::string path = folder_ + "/connections";
  // The process id keeps two running programs from writing the same temporary file.
  const std::string temporary = path + "." + std::to_string(getpid());
  {
    // The stream lives in its own block so that it is closed, and its buffer written, before the
    // rename.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    for (const std::string& name : names) out << name << '\n';
    if (!out) {
      std::remove(temporary.c_str());
      return;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) std::remove(temporary.c_str());
}

}  // namespace dialkeep::posix
