/*
 * Builds a library's Markdown reference by joining two inputs: the declarations the host holds and
 * the prose of a notes file. Notes first parses the whole stream into entries keyed by scope, kind
 * and declaration; the writers then walk the host's modules and classes and fetch the prose of
 * each member by rebuilding the same key. Fetching marks an entry as used, so what is still
 * unmarked after the last writer is prose for something unregistered. Parser, lookups and final
 * check append to one shared list of problems, and none of them stops the output.
 */
#include "plughost/reference.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>

namespace plughost {
namespace {

// One entry of the notes. Its scope is the class or module it belongs to
// ("class Point"), and for an enumeration entry the enumeration as well
// ("class RawBitmap / enum RawBitmapFormat"); empty for the introduction.
struct Entry {
  std::string kind;
  std::string key;
  std::string scope;
  // Grows line by line while the notes are read; the blank lines around it go once the whole
  // stream is in.
  std::string text;
  // Number of the "@" line, counted from 1, for messages.
  int line = 0;
  // Set when the prose is fetched; ReportUnused names the entries where it is still false.
  bool used = false;
};

// Builds the map key an entry is stored and looked up under, so parser and writers must pass the
// same scope text. Method Reset() in scope "class Point" gives "class Point / method Reset()"; a
// class, having no scope, gives "class Point". The result for an enumeration serves in turn as the
// scope of its entries.
std::string Identity(const std::string& scope, const std::string& kind, const std::string& key) {
  std::string id = scope.empty() ? "" : scope + " / ";
  id += kind;
  if (!key.empty()) id += " " + key;
  return id;
}

// How a problem names a member: method "Reset()" of class BlowfishECB.
std::string Describe(const std::string& kind, const std::string& key, const std::string& scope) {
  if (kind == "library") return "the library's introduction";
  if (kind == "class" || kind == "module" || kind == "section") return kind + " " + key;
  std::string what = kind + " \"" + key + "\"";
  if (!scope.empty()) {
    std::string owner = scope;
    // Keeps the innermost owner: "class RawBitmap / enum RawBitmapFormat" becomes "enum
    // RawBitmapFormat", the 3 being the separator's length.
    const size_t slash = owner.rfind(" / ");
    if (slash != std::string::npos) owner = owner.substr(slash + 3);
    what += " of " + owner;
  }
  return what;
}

// The cast matters: std::isspace is undefined for negative char values, which bytes outside ASCII
// can have.
std::string TrimRight(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// Drops the blank lines before and after the prose.
std::string TrimLines(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\n");
  if (first == std::string::npos) return "";
  // Goes back to the start of the first line that has text, so that its indentation survives,
  // which can mean a code block in Markdown: "\n\n    x\n" gives "    x".
  const size_t lineStart = text.rfind('\n', first);
  return TrimRight(text.substr(lineStart == std::string::npos ? 0 : lineStart + 1));
}

class Notes {
 public:
  // Reads the stream to its end as a small state machine: scope and enumScope say where the next
  // member belongs, current says which entry receives prose. The problems list is held by
  // reference and must outlive this object.
  Notes(std::istream& in, std::string name, std::vector<std::string>& problems)
      : name_(std::move(name)), problems_(problems) {
    std::string line, scope, enumScope;
    Entry* current = nullptr;
    Entry refused;  // takes the text of an entry that was refused
    for (int number = 1; std::getline(in, line); ++number) {
      // With CRLF line ends a bare "@library" would otherwise yield the kind "library\r" and be
      // refused as unknown.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] != '@') {
        if (current != nullptr)
          current->text += line + '\n';
        else if (!TrimRight(line).empty())
          Problem(number, "text before the first entry");
        continue;
      }
      const size_t space = line.find(' ');
      // In "@const A = 1" the first space is at index 6, so kind is the 5 characters "const" and
      // key is "A = 1"; later spaces stay in the key.
      const std::string kind = line.substr(1, space == std::string::npos ? space : space - 1);
      const std::string key = space == std::string::npos ? "" : TrimRight(line.substr(space + 1));
      std::string entryScope;
      if (kind == "library" || kind == "section") {
        // An entry of the introduction closes the class or module before it, so a member that
        // follows has no owner and is reported.
        scope.clear();
        enumScope.clear();
      } else if (kind == "class" || kind == "module") {
        scope = kind + " " + key;
        enumScope.clear();
      } else if (kind == "property" || kind == "method" || kind == "const" || kind == "enum") {
        // Any member ends the enumeration before it, and @enum opens its own below; entries must
        // therefore come before the next member.
        enumScope.clear();
        entryScope = scope;
        if (scope.empty()) Problem(number, "@" + kind + " outside a @class or @module");
        if (kind == "enum") enumScope = Identity(scope, kind, key);
      } else if (kind == "entry") {
        entryScope = enumScope;
        if (enumScope.empty()) Problem(number, "@entry outside an @enum");
      } else {
        Problem(number, "unknown entry @" + kind);
        // The prose of an unknown entry goes to a throwaway one, so it neither joins the entry
        // before nor raises a problem for each line. The scopes stay as they were.
        current = &refused;
        continue;
      }
      // Both sides are true for a correct @library and both false for a correct entry of another
      // kind, so one inequality catches a name too many as well as a missing one.
      if ((kind == "library") != key.empty()) {
        Problem(number,
                kind == "library" ? "@library takes no name" : "@" + kind + " needs a name");
        current = nullptr;
        continue;
      }
      const std::string id = Identity(entryScope, kind, key);
      // The first entry wins and keeps its text. After a second "@class Point" the scope is Point
      // all the same, so the members below it are still filed there.
      if (entries_.count(id) != 0) {
        Problem(number, Describe(kind, key, entryScope) + " has a second entry");
        current = &refused;
        continue;
      }
      // A std::map leaves its elements in place when others are added, so current stays valid
      // while reading goes on, as do the pointers that Sections hands out.
      Entry& entry = entries_[id];
      entry = Entry{kind, key, entryScope, "", number};
      // The map sorts by key; this list keeps the order of the notes for the sections and for the
      // messages about unused entries.
      order_.push_back(id);
      current = &entry;
    }
    for (auto& [id, entry] : entries_) entry.text = TrimLines(entry.text);
  }

  // The prose of a member; a problem, and an empty text, when there is none.
  std::string Take(const std::string& kind, const std::string& key, const std::string& scope) {
    // One differing byte in a declaration is a miss, so a changed signature shows up twice: as a
    // missing entry here and as unused old prose in ReportUnused.
    const auto it = entries_.find(Identity(scope, kind, key));
    if (it == entries_.end()) {
      problems_.push_back(name_ + " has no entry for " + Describe(kind, key, scope));
      return "";
    }
    // Marked even when the text is empty, so that the entry is reported as lacking text and not
    // also as unregistered.
    it->second.used = true;
    if (it->second.text.empty())
      Problem(it->second.line, Describe(kind, key, scope) + " has no text");
    return it->second.text;
  }

  // The sections of the introduction in the order written; each counts as used.
  std::vector<const Entry*> Sections() {
    std::vector<const Entry*> sections;
    for (const std::string& id : order_) {
      Entry& entry = entries_.at(id);
      if (entry.kind != "section") continue;
      entry.used = true;
      if (entry.text.empty()) Problem(entry.line, "section " + entry.key + " has no text");
      sections.push_back(&entry);
    }
    return sections;
  }

  // Entries that named nothing the library registered.
  void ReportUnused(const std::string& library) {
    // Must run after the last Take and Sections call, or entries still to be fetched would be
    // reported.
    for (const std::string& id : order_) {
      const Entry& entry = entries_.at(id);
      if (!entry.used)
        Problem(entry.line,
                Describe(entry.kind, entry.key, entry.scope) + " is not registered by " + library);
    }
  }

 private:
  void Problem(int line, const std::string& what) {
    problems_.push_back(name_ + ":" + std::to_string(line) + ": " + what);
  }

  std::string name_;
  std::vector<std::string>& problems_;
  std::map<std::string, Entry> entries_;
  std::vector<std::string> order_;
};

// The anchor a Markdown renderer gives the heading "Class NAME" or "Module NAME".
std::string Anchor(const std::string& kind, const std::string& name) {
  // Class Point gives "class-point". Links depend on this matching the headings, so a change to
  // the heading text in WriteClass or WriteReference needs the same change here.
  std::string anchor = kind + "-" + name;
  std::transform(anchor.begin(), anchor.end(), anchor.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return anchor;
}

// A list item whose prose may run over several lines.
void Item(std::ostream& out, const std::string& head, const std::string& text) {
  out << "- " << head << ": ";
  std::istringstream lines(text);
  std::string line;
  // Two spaces keep the later lines inside the Markdown list item; blank lines stay empty, without
  // trailing spaces.
  for (bool first = true; std::getline(lines, line); first = false)
    out << (first || line.empty() ? "" : "  ") << line << '\n';
}

void Paragraph(std::ostream& out, const std::string& text) {
  if (!text.empty()) out << text << "\n\n";
}

const char* Access(const host::PropertyInfo& property) {
  if (property.getter == nullptr) return "write-only";
  if (property.setter == nullptr) return "read-only";
  return "read/write";
}

// What our host makes of a constant's value, where its text does not say it plainly.
std::string ValueNote(const host::ConstantDeclaration& constant) {
  if (!constant.value) return " (not a number our host can read: it reads as 0)";
  // Compares the text with the parsed number in decimal: "16" needs no note, while a text "0x10"
  // parsed as 16 would get " (16)".
  if (constant.valueText != std::to_string(*constant.value))
    return " (" + std::to_string(*constant.value) + ")";
  return "";
}

void WriteConstants(std::ostream& out, Notes& notes, const std::string& scope,
                    const std::vector<host::ConstantInfo>& constants) {
  if (constants.empty()) return;
  out << "### Constants\n\n";
  // The declaration is both what is printed and the key of its @const prose.
  for (const host::ConstantInfo& constant : constants)
    Item(out, "`" + constant.declaration + "`" + ValueNote(constant.parsed),
         notes.Take("const", constant.declaration, scope));
  out << '\n';
}

void WriteMethods(std::ostream& out, Notes& notes, const std::string& scope,
                  const std::vector<host::MethodInfo>& methods) {
  if (methods.empty()) return;
  out << "### Methods\n\n";
  for (const host::MethodInfo& method : methods) {
    out << "#### `" << method.declaration << '`' << (method.assignHandler ? " (assignable)" : "")
        << "\n\n";
    Paragraph(out, notes.Take("method", method.declaration, scope));
  }
}

void WriteClass(std::ostream& out, Notes& notes, const host::ClassInfo& cls) {
  // Must equal the scope the parser builds from "@class NAME", or the prose of the members is not
  // found.
  const std::string scope = "class " + cls.name;
  out << "## Class " << cls.name << "\n\n";
  if (cls.superclass != nullptr) {
    // A superclass in the same library is linked within the page, as "#class-point"; one from a
    // library Shapes is linked as "Shapes.md#class-point", which works when the references lie
    // side by side.
    const std::string target =
        cls.superclass->library == cls.library ? "" : cls.superclass->library + ".md";
    out << "Inherits [`" << cls.superclass->name << "`](" << target << '#'
        << Anchor("class", cls.superclass->name) << ")";
    if (!target.empty()) out << " (" << cls.superclass->library << ")";
    out << ". ";
  } else {
    out << "No superclass. ";
  }
  if (cls.interfaces.empty()) {
    out << "Implements no interface.\n\n";
  } else {
    out << "Implements ";
    for (size_t i = 0; i < cls.interfaces.size(); ++i)
      out << (i == 0 ? "" : ", ") << '`' << cls.interfaces[i] << '`';
    out << ".\n\n";
  }
  // The scope is empty because the parser stores classes and modules without one.
  Paragraph(out, notes.Take("class", cls.name, ""));
  if (!cls.properties.empty()) {
    out << "### Properties\n\n";
    for (const host::PropertyInfo& property : cls.properties) {
      out << "#### `" << property.name << " as " << property.type << "` (" << Access(property)
          << ")\n\n";
      Paragraph(out, notes.Take("property", property.name, scope));
    }
  }
  WriteMethods(out, notes, scope, cls.methods);
  WriteConstants(out, notes, scope, cls.constants);
  for (const host::EnumInfo& info : cls.enums) {
    out << "### Enumeration `" << info.name << " as " << info.type << "`\n\n";
    Paragraph(out, notes.Take("enum", info.name, scope));
    const std::string enumScope = Identity(scope, "enum", info.name);
    for (const host::ConstantDeclaration& entry : info.entries) {
      // Put together in the form "NAME = value" that an @entry line has to use, since this text is
      // the lookup key too.
      const std::string declaration = entry.name + " = " + entry.valueText;
      Item(out, "`" + declaration + "`", notes.Take("entry", declaration, enumScope));
    }
    out << '\n';
  }
}

}  // namespace

std::vector<std::string> WriteReference(std::ostream& out, const host::Host& host,
                                        const std::string& library, std::istream& in,
                                        const std::string& notesName) {
  std::vector<std::string> problems;
  // Parsing happens in this constructor, so malformed notes come first in the list, before missing
  // and unused prose.
  Notes notes(in, notesName, problems);
  const auto modules = host.Modules(library);
  const auto classes = host.Classes(library);

  // Names the inputs but no time, so equal inputs give an equal file, which the comparison relies
  // on.
  out << "<!-- Generated by \"plughost doc " << library << ' ' << notesName
      << "\" from what the library registers with our host and the prose of " << notesName
      << ". Edit the prose there; the drift test compares this file with a new one. -->\n\n";
  out << "# " << library << "\n\n";
  Paragraph(out, notes.Take("library", "", ""));
  out << "Contents:";
  // Shared by both loops: the first link follows a plain space, whether it is a module or a class,
  // and the later ones a dot.
  const char* separator = " ";
  for (const host::ModuleInfo* module : modules) {
    out << separator << "[module " << module->name << "](#" << Anchor("module", module->name)
        << ')';
    separator = " · ";
  }
  for (const host::ClassInfo* cls : classes) {
    out << separator << "[class " << cls->name << "](#" << Anchor("class", cls->name) << ')';
    separator = " · ";
  }
  out << "\n\n";
  for (const Entry* section : notes.Sections()) {
    out << "## " << section->key << "\n\n";
    Paragraph(out, section->text);
  }
  for (const host::ModuleInfo* module : modules) {
    const std::string scope = "module " + module->name;
    out << "## Module " << module->name << "\n\n";
    Paragraph(out, notes.Take("module", module->name, ""));
    WriteMethods(out, notes, scope, module->methods);
    WriteConstants(out, notes, scope, module->constants);
  }
  for (const host::ClassInfo* cls : classes) WriteClass(out, notes, *cls);
  notes.ReportUnused(library);
  return problems;
}

}  // namespace plughost
