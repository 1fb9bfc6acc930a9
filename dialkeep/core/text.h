// String routines of the command line and the log, shared by the modes.
#pragma once

#include <cstddef>
#include <string>

namespace dialkeep {

// Removes leading and trailing characters with codes 0 to 32.
std::string Trim(const std::string& text);

// Deletes every occurrence of needle, again and again until none is left (an occurrence
// that a deletion brings about goes too). The result is trimmed unless needle holds a
// double quote; an empty needle only trims.
std::string RemoveAll(std::string text, const std::string& needle);

// Where the password field of a dial command stands in the command line as received:
// the text between the third and fourth bar counted from the bar that starts the field
// list (the first bar whose nearest character before it, double quotes not counted, is a
// space: the bar the parser sees once the quotes are gone). begin == end when there is
// no field list or it has no password field.
struct TextSpan {
  size_t begin = 0;
  size_t end = 0;
};
TextSpan PasswordSpan(const std::string& commandLine);

// The command line as it may be logged or shown: without the text of the password
// field. A line with bars but no field list keeps only what stands before its first bar
// and the bars themselves, since which of its parts is a password cannot be told.
std::string EchoWithoutPassword(const std::string& commandLine);

// The line with the password field's text left out (unchanged where it has none): what
// link mode logs of the command line.
std::string WithoutPasswordField(const std::string& commandLine);

// The folder part of path: everything up to and including its last delimiter, or empty.
std::string FolderPart(const std::string& path, const std::string& delimiters);

// A link title as a file name that stays inside its folder on every platform: path
// separators, the characters Windows reserves, control characters and leading dots
// (which hide a file) become "_", and a name that Windows reserves for a device gets a
// leading "_".
std::string LinkFileName(const std::string& title);

}  // namespace dialkeep
