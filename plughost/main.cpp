// plughost: puts the plug-ins to work from a shell, through our host, using only
// the vocabulary each library registered.
#include <algorithm>
#include <cstring>
#include <iostream>

#include "host/calls.h"
#include "plughost/commands.h"
#include "plughost/files.h"
#include "plughost/options.h"
#include "plughost/plugins.h"
#include "plughost/vocabulary.h"

namespace plughost {
namespace {

// Goes to standard output when help is asked for without a topic, and to standard error when Run
// finds no command or one it does not know. A command added to Run needs its lines here too.
constexpr const char* kUsage =
    "usage: plughost [--plugins DIR] COMMAND ...\n"
    "  help [COMMAND [EFFECT]]             this text, or a command's or an effect's options\n"
    "  list [LIBRARY]                      what each library registered\n"
    "  doc LIBRARY NOTES                   the library's reference, with the prose of NOTES\n"
    "  md5 [FILE...]                       MD5 digests, as md5sum prints them\n"
    "  md5 -c [LIST...]                    checks the files a list names, as md5sum -c\n"
    "  hmac-md5 (--key-file F | --key-env NAME) [FILE...]\n"
    "  encrypt --mode ecb|cbc (--key-file F | --key-env NAME) [--iv-file F | --iv-env NAME]\n"
    "          INPUT OUTPUT                Blowfish, PKCS#7 padding to the block size\n"
    "  encrypt (--pass-file F | --pass-env NAME) [--iter N] INPUT OUTPUT\n"
    "                                      with a password, as openssl enc -bf-cbc -pbkdf2\n"
    "  decrypt (the same options)          checks and removes the padding\n"
    "  apply EFFECT INPUT OUTPUT [options]  a picture effect on a PNG, JPEG or BMP file\n"
    "  fill OUTPUT --size WxH [--background C] [--rect X,Y,W,H,C]...   a raw bitmap, filled\n"
    "Every command takes --help; options may also be given as --option=VALUE, and \"--\"\n"
    "ends them. Exit status: 0 success, 1 failure (an unreadable input, a write error, a\n"
    "library refusing), 2 a usage error (an unknown command or option, a missing or\n"
    "malformed value, a value out of range, the wrong operands), found before any input\n"
    "is read.\n";

// Help of the commands other than apply, whose help comes from the libraries.
struct CommandHelp {
  // Compared with the whole topic, case included, so it must be spelled as in Run's dispatch.
  const char* name;
  // Printed exactly as stored, so each text brings its own final newline.
  const char* text;
};
// PrintHelp takes the first row whose name matches, so the order of the rows is free while the
// names differ. Without a row, both "help NAME" and "NAME --help" end as "no command" with status
// 2, even if Run can carry the command out.
const CommandHelp kCommandHelp[] = {
    {"list",
     "plughost list [LIBRARY]\n"
     "  Every class, module, property, method and constant that the libraries (or the\n"
     "  one named) registered with the host.\n"},
    {"doc",
     "plughost doc LIBRARY NOTES\n"
     "  The library's reference for host developers in Markdown: every class, module,\n"
     "  property, method, constant and enumeration as the library registered it, with\n"
     "  its prose from the notes file NOTES (LIBRARY/reference.txt in the sources).\n"
     "  Fails, naming each, when a registered member has no prose or the notes describe\n"
     "  a member the library does not register.\n"},
    {"md5",
     "plughost md5 [FILE...]\n"
     "plughost md5 -c|--check [--quiet | --status | -w] [--strict] [--ignore-missing] [LIST...]\n"
     "  The MD5 of each file (standard input when none is named, or for \"-\"), one line\n"
     "  each as md5sum prints it: names holding a backslash, a newline or a carriage\n"
     "  return are escaped so that \"md5sum -c\" reads the lines back.\n"
     "  -c: each LIST holds such lines (as md5sum writes them: \"HASH  NAME\", \"HASH *NAME\",\n"
     "  escaped names, \"MD5 (NAME) = HASH\"; lines starting with # are skipped); each file\n"
     "  named is digested and reported as \"NAME: OK\", \"NAME: FAILED\" or \"NAME: FAILED\n"
     "  open or read\", with a WARNING on standard error counting the malformed lines,\n"
     "  unreadable files and mismatches.\n"
     "  --quiet           no OK lines\n"
     "  --status          no result and no WARNING lines: the exit status tells (a file\n"
     "                    that cannot be read is still named on standard error)\n"
     "  -w, --warn        names each malformed line\n"
     "  --strict          a malformed line fails the check\n"
     "  --ignore-missing  files that do not exist are neither checked nor reported\n"
     "  (the last of --quiet, --status and -w counts). Exit status 1 when a file fails,\n"
     "  cannot be read, or a list has no valid line.\n"},
    {"hmac-md5",
     "plughost hmac-md5 (--key-file F | --key-env NAME) [FILE...]\n"
     "  HMAC-MD5 of each file under the key: the file's exact bytes (\"-\": standard input)\n"
     "  or the environment variable's value. An empty key is refused. -c and its options\n"
     "  check lists of such lines, as for md5.\n"},
    {"encrypt",
     "plughost encrypt --mode ecb|cbc (--key-file F | --key-env NAME)\n"
     "                 [--iv-file F | --iv-env NAME] INPUT OUTPUT\n"
     "  Blowfish; the output is padded to whole 8-byte blocks (PKCS#7). The key is 1 to 72\n"
     "  bytes, taken exactly as stored; CBC needs an IV of exactly 8 bytes. \"-\" as INPUT\n"
     "  is standard input and as OUTPUT standard output; only one of the key, the IV and\n"
     "  the input can come from standard input. OUTPUT appears only when complete.\n"
     "plughost encrypt (--pass-file F | --pass-env NAME) [--iter N] INPUT OUTPUT\n"
     "  With a password, in the format of \"openssl enc -bf-cbc -pbkdf2\" (-iter N as\n"
     "  --iter N): \"Salted__\", 8 random bytes of salt, then Blowfish CBC; key and IV come\n"
     "  from PBKDF2 with HMAC-SHA-256 over the password and salt, N rounds (default\n"
     "  10000). A password file's line is the password (its newline is not part of it,\n"
     "  as with openssl's -pass file:; a file of more lines is refused); the variable's\n"
     "  value is used as it is. At most 1023 bytes.\n"
     "  decrypt does not always detect a wrong key or password: see plughost help decrypt.\n"},
    {"fill",
     "plughost fill OUTPUT --size WxH [--background COLOUR] [--rect X,Y,W,H,COLOUR]...\n"
     "  A pixelgrid RawBitmap of four channels filled with the background (default white)\n"
     "  and then each rectangle in turn, written as a picture (.png, .jpg or .bmp; OUTPUT -\n"
     "  is standard output, with --format png|jpeg|bmp).\n"
     "  Colours are RRGGBB or RRGGBBAA in hexadecimal (a leading # is allowed), AA the\n"
     "  opacity (ff opaque).\n"},
    {"decrypt",
     "plughost decrypt --mode ecb|cbc (--key-file F | --key-env NAME)\n"
     "                 [--iv-file F | --iv-env NAME] INPUT OUTPUT\n"
     "  The reverse of encrypt: checks and removes the padding (a wrong key or IV mostly\n"
     "  shows as invalid padding). The output is readable by its owner only (mode 0600).\n"
     "  With \"-\" as OUTPUT the data is streamed, so a failure is only known at the end.\n"
     "plughost decrypt (--pass-file F | --pass-env NAME) [--iter N] INPUT OUTPUT\n"
     "  A file that encrypt or \"openssl enc -bf-cbc -pbkdf2\" wrote with a password; --iter\n"
     "  as it was encrypted with.\n"
     "  A wrong key, IV or password is not always detected: the padding check is the only\n"
     "  check, and about 1 in 256 wrong keys pass it and give garbage as output.\n"},
};

// Help for "help [COMMAND [EFFECT]]" or "COMMAND --help"; false for an unknown command.
bool PrintHelp(host::Host& host, const std::string& command, const std::string& effect) {
  // Run passes an empty command for a bare "plughost help".
  if (command.empty()) {
    std::cout << kUsage;
    return true;
  }
  // Handled ahead of the table, which has no row for apply. The text is built from the host, so it
  // depends on which libraries Run managed to load; an empty effect means that none was named.
  if (command == "apply") {
    PrintApplyHelp(std::cout, host, effect);
    return true;
  }
  for (const CommandHelp& help : kCommandHelp)
    if (command == help.name) {
      std::cout << help.text;
      return true;
    }
  // Nothing has been printed by now, so Run can write its own message and the usage to standard
  // error.
  return false;
}

// Returns the status of what it settles itself and lets most exceptions pass to main. args is its
// own copy, cut from the front as it is read: first --plugins, then the command name, so a command
// receives only its own options and operands.
int Run(Args args) {
  std::string directory = host::Host::DefaultPluginDirectory();
  // Recognised only ahead of the command; further on it stays in args for the command to judge.
  // The size test guarantees that args[1] exists. From "--plugins lib md5 a.txt", directory
  // becomes "lib" and "md5 a.txt" remains.
  if (args.size() >= 2 && args[0] == "--plugins") {
    directory = args[1];
    args.erase(args.begin(), args.begin() + 2);
  } else if (!args.empty() && args[0].rfind("--plugins=", 0) == 0) {
    // The one-argument form: "--plugins=lib" gives "lib", and a single element is erased instead
    // of two.
    directory = args[0].substr(std::strlen("--plugins="));
    args.erase(args.begin());
  }
  // Tested after --plugins is removed, so "plughost --plugins lib" ends here as well. The reads of
  // args[0] below rely on it.
  if (args.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  // A leading --help or -h becomes the help command, so "plughost -h md5" prints the same as
  // "plughost help md5".
  const std::string command = args[0] == "--help" || args[0] == "-h" ? "help" : args[0];
  args.erase(args.begin());
  // Lives until Run returns, so it outlasts the command that works on it by reference.
  host::Host host;
  // "apply --help" is left out so that it reaches ApplyCommand with its arguments intact, while
  // "help apply" is answered here. For the other commands a --help or -h anywhere in the arguments
  // wins, and the command itself does not run.
  if (command == "help" || (command != "apply" && WantsHelp(args))) {
    // Help needs the libraries only for the effects; it works without them, but a
    // library the host refused is still reported.
    std::string refused;
    try {
      LoadPlugins(host, directory);
    } catch (const RegistrationError& error) {
      // Kept for later, so that the help text comes first and the message with status 1 follows
      // it. A CommandError from loading is dropped, and help goes on with whatever the host holds.
      refused = error.what();
    } catch (const CommandError&) {
    }
    // "help apply X" gives the topic "apply" and the effect X, "md5 --help" gives "md5" and no
    // effect, and a bare "help" gives an empty topic.
    const std::string topic = command == "help" ? (args.empty() ? "" : args[0]) : command;
    if (PrintHelp(host, topic, command == "help" && args.size() > 1 ? args[1] : "")) {
      if (refused.empty()) return 0;
      std::cerr << "plughost: " << refused << '\n';
      return 1;
    }
    // Shown cuts a topic such as "--key=abc" down to "--key", so the value is not echoed.
    std::cerr << "plughost: no command " << Shown(topic) << '\n' << kUsage;
    return 2;
  }
  // Not caught here, unlike in the help branch: a load that throws goes to main, and no command
  // runs.
  LoadPlugins(host, directory);
  if (command == "list") return ListCommand(host, args);
  if (command == "doc") return DocCommand(host, args);
  // The last argument separates the plain digest (false) from the keyed one (true).
  if (command == "md5") return DigestCommand(host, args, false);
  if (command == "hmac-md5") return DigestCommand(host, args, true);
  // One function serves both directions: true encrypts, false decrypts.
  if (command == "encrypt") return CipherCommand(host, args, true);
  if (command == "decrypt") return CipherCommand(host, args, false);
  if (command == "apply") return ApplyCommand(host, args);
  if (command == "fill") return FillCommand(host, args);
  // Reached when no name matched, which is found out only after the libraries have loaded.
  std::cerr << "plughost: unknown command " << Shown(command) << '\n' << kUsage;
  return 2;
}

}  // namespace

// A precondition check that returns nothing and throws when the class is absent. library only
// completes the message; it is not looked up in the host.
void RequireClass(const host::Host& host, const char* className, const char* library) {
  if (host.FindClass(className) == nullptr)
    throw CommandError(std::string(className) + " is not available: " + library +
                       " is not loaded or did not register it");
}

int ListCommand(host::Host& host, Args args) {
  // Comes before the operand count and the name lookup, so "list --foo" is reported as an unknown
  // option and not as a missing library.
  RejectUnknownOptions(args);
  // The expected count follows the actual one, which permits none or one: with two arguments it is
  // 1, and the second is named as unexpected.
  RequireOperands(args, args.empty() ? 0 : 1, "plughost list [LIBRARY]");
  // Empty stands for no particular library; it skips the lookup below and is passed on as it is.
  const std::string library = args.empty() ? "" : args[0];
  if (!library.empty()) {
    // The name must equal a loaded library's name exactly, and a wrong one is refused before
    // anything is printed.
    const auto names = host.Libraries();
    if (std::find(names.begin(), names.end(), library) == names.end())
      throw CommandError("no library " + library + " is loaded");
  }
  PrintVocabulary(std::cout, host, library);
  return 0;
}

}  // namespace plughost

// Every failure ends here: a message and status 2 for a usage error, 1 for any
// other failure, never an abort.
int main(int argc, char** argv) {
  // Comes first, so that it is done before Run can start a command that writes output.
  plughost::InstallOutputCleanup();
  try {
    // argv + 1 leaves out the program's name, so args[0] in Run is the first real argument.
    const int status = plughost::Run(plughost::Args(argv + 1, argv + argc));
    // Runs inside the try and before the return, so an exception from it replaces the status that
    // Run gave.
    plughost::CheckStandardOutput();
    return status;
  } catch (const plughost::UsageError& error) {
    // Handlers are tried in order, and this is the only one that returns; the others print their
    // message and fall through to the 1 at the end.
    std::cerr << "plughost: " << error.what() << '\n';
    return 2;
  } catch (const plughost::CommandError& error) {
    std::cerr << "plughost: " << error.what() << '\n';
  } catch (const host::CallError& error) {
    std::cerr << "plughost: a library does not offer what was expected: " << error.what() << '\n';
  } catch (const std::bad_alloc&) {
    // Has to precede std::exception, its base class, which would otherwise catch it. The text is a
    // literal, so no message string has to be built while memory is short.
    std::cerr << "plughost: out of memory\n";
  } catch (const std::exception& error) {
    std::cerr << "plughost: " << error.what() << '\n';
  } catch (...) {
    std::cerr << "plughost: an unexpected failure\n";
  }
  return 1;
}
