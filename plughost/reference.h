// A library's reference for host developers: every member as the library
// registered it with our host, each with the prose of the library's notes file.
// The notes are keyed by the registered declarations, so a member without prose
// or prose for a member that is not registered is a problem: the reference
// cannot drift from the code.
//
// Notes file: lines that start with "@" open an entry; the lines up to the next
// one are its Markdown prose.
//   @library                      the library's introduction
//   @section TITLE                a section of the introduction
//   @class NAME / @module NAME    a class or module the library registers
//   @property NAME                a property of the class above
//   @method DECLARATION           a method of the class or module above, byte for byte
//   @const DECLARATION            a constant of the class or module above ("NAME = value")
//   @enum NAME                    an enumeration of the class above
//   @entry DECLARATION            an entry of the enumeration above ("NAME = value")
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "host/host.h"

namespace plughost {

// Writes the Markdown reference of library, which host has loaded, from notes
// (named notesName in messages). Returns the problems: members with no prose,
// prose for members that are not registered, malformed notes. The output is
// complete only when there are none.
std::vector<std::string> WriteReference(std::ostream& out, const host::Host& host,
                                        const std::string& library, std::istream& notes,
                                        const std::string& notesName);

}  // namespace plughost
