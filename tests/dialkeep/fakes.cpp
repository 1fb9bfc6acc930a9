/*
 * Scripted answers for the phone book, the telephony devices and the link maker, and the Harness
 * helpers that read back what the form did. Tests set the fakes' public fields before Start(),
 * then check the recorded calls and the log text. Lines() splits a log from the in-memory file
 * system, DialMessages() strips the dial prefix from those lines, and AllOutput() joins file bytes
 * and window messages for searches.
 */
#include "fakes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

namespace dialkeep::testing {

uint32_t FakePhoneBook::EnumEntries(RasEntryName* records, uint32_t* bufferBytes,
                                    uint32_t* entries) {
  // The passed size is recorded before any check, so failed calls count in bufferSizes too.
  bufferSizes.push_back(*bufferBytes);
  if (failWith != 0) {
    *entries = 7;  // a count that must not be trusted
    return failWith;
  }
  if (records[0].dwSize != kRasEntryNameSize) return kRasInvalidSize;
  const uint32_t count = static_cast<uint32_t>(names.size());
  *entries = claimed.value_or(count);
  // Three names need 3 * 532 = 1596 bytes; a 532-byte buffer gets that size back with 603, and no
  // record is written.
  if (*bufferBytes < count * kRasEntryNameSize) {
    *bufferBytes = count * kRasEntryNameSize;
    return kRasBufferTooSmall;
  }
  for (uint32_t i = 0; i < count; ++i) {
    std::memset(&records[i], 0, sizeof records[i]);
    records[i].dwSize = kRasEntryNameSize;
    std::memcpy(records[i].szEntryName, names[i].data(), names[i].size());
  }
  return 0;
}

std::vector<std::string> FakeTapi::LineDeviceNames() {
  if (fails) throw std::runtime_error("telephony cannot start");
  return names;
}

bool FakeShortcut::CreateShortcut(const ShortcutSpec& spec) {
  // Recorded before the outcome is decided, so a refused link still leaves its spec.
  specs.push_back(spec);
  if (result == Result::kThrows) throw ShortcutError("no file exists at " + spec.FileName);
  return result == Result::kCreated;
}

Harness::Harness() {
  system.files[kDialLog] = "";
  system.files[kLinkLog] = "";
}

std::vector<std::string> Harness::Lines(const std::string& path) const {
  std::vector<std::string> lines;
  auto it = system.files.find(path);
  if (it == system.files.end()) return lines;
  const std::string& text = it->second;
  EXPECT_TRUE(text.empty() || text.back() == '\r') << "last line has no CR";
  EXPECT_EQ(text.find('\n'), std::string::npos) << "line feed in the log";
  size_t start = 0;
  for (size_t cr = text.find('\r'); cr != std::string::npos; cr = text.find('\r', start)) {
    lines.push_back(text.substr(start, cr - start));
    start = cr + 1;
  }
  return lines;
}

std::vector<std::string> Harness::DialMessages() const {
  const std::string prefix = "RAS- " + system.stamp + " RasDial: ";
  std::vector<std::string> messages;
  for (const std::string& line : Lines(kDialLog)) {
    EXPECT_EQ(line.substr(0, prefix.size()), prefix);
    messages.push_back(line.substr(prefix.size()));
  }
  return messages;
}

std::string Harness::AllOutput() const {
  std::string all;
  for (const auto& [path, bytes] : system.files) all += bytes + "\n";
  for (const std::string& message : window.messages) all += message + "\n";
  return all;
}

}  // namespace dialkeep::testing
