// plughost doc LIBRARY NOTES: the library's reference for host developers, from
// what it registers and the prose of its notes file, on standard output.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>

#include "plughost/commands.h"
#include "plughost/files.h"
#include "plughost/reference.h"

namespace plughost {

int DocCommand(host::Host& host, Args args) {
  RejectUnknownOptions(args);
  RequireOperands(args, 2, "plughost doc LIBRARY NOTES");
  const std::string& library = args[0];
  const auto names = host.Libraries();
  if (std::find(names.begin(), names.end(), library) == names.end())
    throw CommandError("no library " + library + " is loaded");
  // Binary mode hands the notes to WriteReference byte for byte, with no line-end translation on
  // Windows.
  std::ifstream notes(args[1], std::ios::binary);
  if (!notes) throw CommandError("cannot read " + args[1]);
  // Collected in memory first, so that when problems are found they go to standard error and
  // nothing of the reference reaches standard output.
  std::ostringstream reference;
  const std::vector<std::string> problems =
      WriteReference(reference, host, library, notes, args[1]);
  if (!problems.empty()) {
    for (const std::string& problem : problems) std::cerr << "plughost: " << problem << '\n';
    throw CommandError("the reference of " + library + " does not match what it registers (" +
                       std::to_string(problems.size()) + " problems)");
  }
  // However many newlines the reference ends with, one is printed: "a\n\n\n" comes out as "a\n".
  std::string text = reference.str();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::cout << text << '\n';
  // Flushed here because a full disk may show only when buffered text is written out, which would
  // otherwise come after success was returned.
  if (!std::cout.flush()) throw CommandError("cannot write the reference to standard output");
  return 0;
}

}  // namespace plughost
