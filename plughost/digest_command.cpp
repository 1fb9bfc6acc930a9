// plughost md5 FILE...            MD5 of each file, as md5sum prints it
// plughost hmac-md5 (--key-file F | --key-env NAME) FILE...
// Standard input when no file or "-" is given. With -c (--check) the files are
// lists of such lines, checked as md5sum -c checks them.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string_view>

#include "host/calls.h"
#include "plughost/commands.h"
#include "plughost/files.h"
#include "plughost/secrets.h"

namespace plughost {
namespace {

constexpr int32_t kChunk = 1 << 20;
// HMAC takes keys of any length (a long one is digested first); this only bounds
// what is read.
constexpr size_t kMaxKeyBytes = 1 << 16;
constexpr const char* kUpdateBlock =
    "Update(data as MemoryBlock,start as Integer,length as Integer)";
constexpr size_t kHexDigits = 32;
// A list's line may be this long; a longer one is improperly formatted and is
// skipped without being kept.
constexpr size_t kMaxLineBytes = 1 << 20;

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

// A name with its backslashes, newlines and carriage returns escaped as md5sum
// escapes them.
std::string Escaped(const std::string& name) {
  std::string escaped;
  for (char c : name) {
    if (c == '\\')
      escaped += "\\\\";
    else if (c == '\n')
      escaped += "\\n";
    else if (c == '\r')
      escaped += "\\r";
    else
      escaped += c;
  }
  return escaped;
}

// md5sum's line: a name holding a backslash, a newline or a carriage return is
// escaped and the line starts with a backslash, so "md5sum -c" reads it back.
std::string Line(const std::string& digest, const std::string& name) {
  const bool escapes = name.find_first_of("\\\n\r") != std::string::npos;
  return (escapes ? "\\" : "") + digest + "  " + (escapes ? Escaped(name) : name);
}

// Digests whole files, each with a new digest object (keyed when a key is given).
class Digester {
 public:
  Digester(host::Host& host, const Secret* key) : host_(host), key_(key) {
    block_ = host::Owned{host::New("MemoryBlock", "Constructor(bytes as Integer)", kChunk)};
    bytes_ = block_ ? host::Call<void*>(block_.get(), "Operator_Convert() As Ptr") : nullptr;
    if (bytes_ == nullptr) throw CommandError("cannot get a memory block of 1 MiB");
  }

  // The file's digest in lower-case hexadecimal; throws CommandError when the
  // file cannot be read.
  std::string HexDigestOf(const std::string& path) {
    host::Owned hasher;
    if (key_ != nullptr) {
      host::Owned keyString{host_.NewString(key_->bytes())};
      hasher = host::Owned{host::New("HMAC_MD5", "Constructor(key as String)", keyString.get())};
    } else {
      hasher = host::Owned{host::New("MD5")};
    }
    if (!hasher) throw CommandError("cannot create the digest object");
    InputFile input(path);
    for (size_t n; (n = input.Read(bytes_, kChunk)) > 0;)
      host::Call(hasher.get(), kUpdateBlock, block_.get(), int32_t{0}, static_cast<int32_t>(n));
    host::Owned digest{host::Call<host::Ref>(hasher.get(), "Final() as String")};
    return Hex(host_.StringValue(digest.get()));
  }

 private:
  host::Host& host_;
  const Secret* key_;
  host::Owned block_;
  void* bytes_;
};

// What -c does and says, from md5sum's options. --quiet, --status and --warn
// each replace the others, as in md5sum.
struct CheckOptions {
  enum class Report { Normal, Quiet, Status, Warn };
  bool check = false;
  Report report = Report::Normal;
  bool strict = false;
  bool ignoreMissing = false;
  std::string onlyForChecking;  // the first option that is meaningful only with -c
};

CheckOptions TakeCheckOptions(Args& args) {
  CheckOptions options;
  Args rest;
  for (const std::string& arg : args) {
    using Report = CheckOptions::Report;
    if (arg == "-c" || arg == "--check") {
      options.check = true;
      continue;
    }
    if (arg == "--quiet")
      options.report = Report::Quiet;
    else if (arg == "--status")
      options.report = Report::Status;
    else if (arg == "-w" || arg == "--warn")
      options.report = Report::Warn;
    else if (arg == "--strict")
      options.strict = true;
    else if (arg == "--ignore-missing")
      options.ignoreMissing = true;
    else {
      rest.push_back(arg);
      continue;
    }
    if (options.onlyForChecking.empty()) options.onlyForChecking = arg;
  }
  args = std::move(rest);
  return options;
}

// A list's lines, without their line feeds, read a piece at a time.
class LineReader {
 public:
  explicit LineReader(InputFile& input) : input_(input) {}
  // False at the end. tooLong: the line was longer than kMaxLineBytes; it is
  // skipped and line holds only its start.
  bool Next(std::string& line, bool& tooLong) {
    line.clear();
    tooLong = false;
    bool any = false;
    for (;;) {
      if (start_ == buffer_.size()) {
        if (end_) return any;
        buffer_.resize(1 << 16);
        buffer_.resize(input_.Read(buffer_.data(), buffer_.size()));
        start_ = 0;
        end_ = buffer_.empty();  // a terminal is not asked again after its end
        if (end_) return any;
      }
      any = true;
      const size_t end = buffer_.find('\n', start_);
      const size_t stop = end == std::string::npos ? buffer_.size() : end;
      const size_t take =
          std::min(stop - start_, kMaxLineBytes - std::min(line.size(), kMaxLineBytes));
      line.append(buffer_, start_, take);
      if (take < stop - start_) tooLong = true;
      start_ = end == std::string::npos ? buffer_.size() : end + 1;
      if (end != std::string::npos) return true;
    }
  }

 private:
  InputFile& input_;
  std::string buffer_;
  size_t start_ = 0;
  bool end_ = false;
};

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

bool IsHexDigest(std::string_view text) {
  return text.size() == kHexDigits && std::all_of(text.begin(), text.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c)) != 0;
         });
}

// md5sum's escapes: \\, \n and \r; any other is a fault.
bool Unescape(std::string_view text, std::string& name) {
  name.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      name += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    if (text[i] == '\\')
      name += '\\';
    else if (text[i] == 'n')
      name += '\n';
    else if (text[i] == 'r')
      name += '\r';
    else
      return false;
  }
  return true;
}

// One line of a list, as md5sum -c reads it: "HASH  NAME", "HASH *NAME" (binary,
// the same for MD5), "MD5 (NAME) = HASH", or "HASH NAME" with one blank; a leading
// backslash says the name is escaped. The last form is taken only while no
// line of the first two has been (md5sum's rule, against names that begin with a
// blank): singleBlank is -1 before any line, then 0 or 1 for the list.
bool ParseListLine(std::string_view line, int& singleBlank, std::string& digest,
                   std::string& name) {
  size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  const bool escaped = i < line.size() && line[i] == '\\';
  if (escaped) ++i;
  std::string_view rest = line.substr(i);
  std::string_view rawName;
  if (rest.substr(0, 3) == "MD5") {
    rest.remove_prefix(3);
    if (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
    if (rest.empty() || rest[0] != '(') return false;
    rest.remove_prefix(1);
    const size_t close = rest.rfind(')');
    if (close == std::string_view::npos) return false;
    rawName = rest.substr(0, close);
    size_t j = close + 1;
    while (j < rest.size() && IsBlank(rest[j])) ++j;
    if (j == rest.size() || rest[j] != '=') return false;
    ++j;
    while (j < rest.size() && IsBlank(rest[j])) ++j;
    if (!IsHexDigest(rest.substr(j))) return false;
    digest = std::string(rest.substr(j));
  } else {
    // The digest, a blank, and at least one character more.
    if (rest.size() < kHexDigits + 2 || !IsHexDigest(rest.substr(0, kHexDigits)) ||
        !IsBlank(rest[kHexDigits]))
      return false;
    digest = std::string(rest.substr(0, kHexDigits));
    rest.remove_prefix(kHexDigits + 1);
    if (rest.size() == 1 || (rest[0] != ' ' && rest[0] != '*')) {
      if (singleBlank == 0) return false;
      singleBlank = 1;
    } else if (singleBlank != 1) {
      singleBlank = 0;
      rest.remove_prefix(1);
    }
    rawName = rest;
  }
  if (rawName.find('\0') != std::string_view::npos) return false;
  if (escaped) return Unescape(rawName, name);
  name = std::string(rawName);
  return true;
}

std::string Count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

void Warn(const std::string& message) {
  std::cout.flush();
  std::cerr << "plughost: " << message << '\n';
}

// Checks the files a list names; true when every one matched, as md5sum -c
// decides.
bool CheckList(const std::string& list, Digester& digester, const CheckOptions& options) {
  using Report = CheckOptions::Report;
  const bool fromStandardInput = list == "-";
  const std::string shown = fromStandardInput ? "standard input" : list;
  InputFile input(list);
  LineReader reader(input);
  size_t lineNumber = 0, misformatted = 0, unreadable = 0, mismatched = 0;
  bool anyLine = false, anyMatch = false;
  int singleBlank = -1;
  std::string line, digest, name;
  for (bool tooLong; reader.Next(line, tooLong);) {
    ++lineNumber;
    if (!line.empty() && line[0] == '#') continue;
    if (!tooLong && !line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (tooLong || !ParseListLine(line, singleBlank, digest, name) ||
        (fromStandardInput && name == "-")) {
      ++misformatted;
      if (options.report == Report::Warn)
        Warn(shown + ": " + std::to_string(lineNumber) +
             ": improperly formatted MD5 checksum line");
      continue;
    }
    anyLine = true;
    // The name as md5sum shows it: escaped only when it holds a line feed.
    const bool escape = name.find('\n') != std::string::npos;
    const std::string label = escape ? "\\" + Escaped(name) : name;
    std::error_code error;
    if (options.ignoreMissing && name != "-" && !std::filesystem::exists(name, error) && !error)
      continue;
    std::string actual;
    try {
      actual = digester.HexDigestOf(name);
    } catch (const CommandError& failure) {
      Warn(failure.what());
      ++unreadable;
      if (options.report != Report::Status) std::cout << label << ": FAILED open or read\n";
      continue;
    }
    const bool match = std::equal(actual.begin(), actual.end(), digest.begin(), [](char a, char b) {
      return a == std::tolower(static_cast<unsigned char>(b));
    });
    if (match)
      anyMatch = true;
    else
      ++mismatched;
    if (options.report == Report::Status || (match && options.report == Report::Quiet)) continue;
    std::cout << label << (match ? ": OK\n" : ": FAILED\n");
  }
  if (!anyLine) {
    Warn(shown + ": no properly formatted checksum lines found");
    return false;
  }
  if (options.report != Report::Status) {
    if (misformatted)
      Warn("WARNING: " + Count(misformatted, "line is", "lines are") + " improperly formatted");
    if (unreadable)
      Warn("WARNING: " + Count(unreadable, "listed file", "listed files") + " could not be read");
    if (mismatched)
      Warn("WARNING: " + Count(mismatched, "computed checksum", "computed checksums") +
           " did NOT match");
    if (options.ignoreMissing && !anyMatch) Warn(shown + ": no file was verified");
  }
  return mismatched == 0 && unreadable == 0 && (!options.strict || misformatted == 0) &&
         (!options.ignoreMissing || anyMatch);
}

}  // namespace

int DigestCommand(host::Host& host, Args args, bool keyed) {
  OptionSpecs accepted = {
      {"-c", false}, {"--check", false}, {"--quiet", false},  {"--status", false},
      {"-w", false}, {"--warn", false},  {"--strict", false}, {"--ignore-missing", false}};
  if (keyed) accepted.insert(accepted.end(), {{"--key-file", true}, {"--key-env", true}});
  Args files = TakeOperands(args, accepted);
  const SecretSource keySource = keyed ? TakeSecretOption(args, "key") : SecretSource{};
  const CheckOptions check = TakeCheckOptions(args);
  RejectUnknownOptions(args);
  args = std::move(files);
  if (!check.check && !check.onlyForChecking.empty())
    throw UsageError("the " + check.onlyForChecking +
                     " option is meaningful only when checking lists (-c)");
  if (keyed && !keySource.Given())
    throw UsageError("hmac-md5 needs --key-file FILE or --key-env NAME");
  if (args.empty()) args.push_back("-");
  if (keySource.FromStandardInput() && std::find(args.begin(), args.end(), "-") != args.end())
    throw UsageError("the key and the data cannot both come from standard input");
  RequireClass(host, keyed ? "HMAC_MD5" : "MD5", "digestcore");
  const Secret key =
      keyed ? ReadSecret(keySource, "key", kMaxKeyBytes, Confidential::Yes) : Secret();
  Digester digester(host, keyed ? &key : nullptr);

  int status = 0;
  for (const std::string& path : args) {
    try {
      if (check.check) {
        if (!CheckList(path, digester, check)) status = 1;
      } else {
        std::cout << Line(digester.HexDigestOf(path), path) << '\n';
      }
    } catch (const CommandError& error) {
      Warn(error.what());
      status = 1;
    }
  }
  return status;
}

}  // namespace plughost
