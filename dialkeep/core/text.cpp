/*
 * Cleans strings, finds and removes the password in a command line, and derives folder and link
 * file names. The password routines build on each other: one finds the bar that opens the field
 * list, the next counts bars from there to get a span, and the last two cut that span out. All
 * work on copies and leave the caller's string as it was.
 */
#include "dialkeep/core/text.h"

#include <array>
#include <cctype>
#include <string_view>

namespace dialkeep {

// Moves two indexes inward and copies once. The casts matter where char is signed: bytes from 128
// up would otherwise be negative and be trimmed as if they were blanks. Text made up only of such
// characters gives "".
std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
  return text.substr(begin, end - begin);
}

std::string RemoveAll(std::string text, const std::string& needle) {
  // An empty needle is found at position 0 every time, so the loop below would never end.
  if (needle.empty()) return Trim(text);
  // Each search restarts at the front, since a deletion can join a new match: "aabb" without "ab"
  // becomes "ab", then "".
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle)) {
    text.erase(at, needle.size());
  }
  if (needle.find('"') != std::string::npos) return text;
  return Trim(text);
}

namespace {

// Index of the bar that starts the field list, or npos.
size_t FieldListBar(const std::string& line) {
  char previous = '\0';
  for (size_t i = 0; i < line.size(); ++i) {
    const char ch = line[i];
    // A quote leaves previous untouched, so in x "|a the bar still counts as following the space.
    if (ch == '"') continue;
    if (ch == '|' && previous == ' ') return i;
    previous = ch;
  }
  return std::string::npos;
}

}  // namespace

TextSpan PasswordSpan(const std::string& commandLine) {
  size_t bar = FieldListBar(commandLine);
  if (bar == std::string::npos) return {};
  // Bar 1 starts the list; the password lies between bars 3 and 4 (or the end).
  for (int n = 1; n < 3; ++n) {
    bar = commandLine.find('|', bar + 1);
    if (bar == std::string::npos) return {};
  }
  // For "x |a|b|pw|d" the bars stand at 2, 4, 6 and 9, so the span is 7 to 9, end excluded.
  const size_t next = commandLine.find('|', bar + 1);
  return {bar + 1, next == std::string::npos ? commandLine.size() : next};
}

std::string WithoutPasswordField(const std::string& commandLine) {
  const TextSpan span = PasswordSpan(commandLine);
  std::string line = commandLine;
  // Without a password field the span is 0 to 0, and this erases nothing.
  line.erase(span.begin, span.end - span.begin);
  return line;
}

std::string EchoWithoutPassword(const std::string& commandLine) {
  if (FieldListBar(commandLine) != std::string::npos) return WithoutPasswordField(commandLine);
  const size_t first = commandLine.find('|');
  if (first == std::string::npos) return commandLine;
  std::string echo = commandLine.substr(0, first);
  // "x|a|b" comes out as "x||".
  for (size_t i = first; i < commandLine.size(); ++i) {
    if (commandLine[i] == '|') echo += '|';
  }
  return echo;
}

std::string FolderPart(const std::string& path, const std::string& delimiters) {
  const size_t last = path.find_last_of(delimiters);
  return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

std::string LinkFileName(const std::string& title) {
  std::string name = title;
  for (char& ch : name) {
    const unsigned char code = static_cast<unsigned char>(ch);
    if (code < 32 || code == 127 || std::string_view("\\/:*?\"<>|").find(ch) != std::string::npos) {
      ch = '_';
    }
  }
  // A leading dot would hide the link: desktops do not show such files.
  for (size_t i = 0; i < name.size() && name[i] == '.'; ++i) name[i] = '_';
  // Windows takes CON, NUL, COM1 and the like as devices, with any extension and with
  // trailing spaces or dots before it.
  std::string base = name.substr(0, name.find('.'));
  while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.pop_back();
  // Only the copy used for comparing is uppercased; "con.txt" is caught through "CON" and becomes
  // "_con.txt", its case kept.
  for (char& ch : base) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  static constexpr std::array<const char*, 4> kDevices = {"CON", "PRN", "AUX", "NUL"};
  bool reserved = false;
  for (const char* device : kDevices) reserved = reserved || base == device;
  // The length test comes first so that base[3] exists; COM1 to COM9 match, COM0 and COM10 do not.
  if (base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' &&
      base[3] <= '9') {
    reserved = true;
  }
  return reserved ? "_" + name : name;
}

}  // namespace dialkeep
