// Link mode: one desktop link for a program of the suite.
#include <string>

#include "dialkeep/core/form.h"
#include "dialkeep/core/text.h"

namespace dialkeep {

// key (the program file's base name), link title
const std::array<SuiteProgram, 7> kSuitePrograms = {{
    {"vexadmin", "Norvik Admin"},
    {"vexa01", "Norvik Dor"},
    {"vexmail", "Norvik Mail"},
    {"vexfax", "Norvik Fax"},
    {"vexsync", "Norvik Sync"},
    {"vexview", "Norvik Viewer"},
    {"vexsetup", "Norvik Setup"},
}};

void TfDialKeep::CreateDesktopLink(const LinePart& pathPart, const LinePart& title) {
  const std::string& path = pathPart.text;
  std::string linkTitle = title.text;
  std::string shownTitle = title.shown;
  if (linkTitle.empty()) {
    for (const SuiteProgram& program : kSuitePrograms) {
      if (path.find(program.key) != std::string::npos) {
        linkTitle = shownTitle = program.title;
        break;
      }
    }
  }
  WriteLog("Link: File: " + pathPart.shown + ", " + shownTitle);
  if (!linkTitle.empty()) {
    ShortcutSpec spec;
    spec.Description = linkTitle;
    spec.FileName = path;
    spec.Folder = SpecialFolder::Desktop;
    spec.StartInDir = FolderPart(path, p_.system.FolderDelimiters());
    spec.LinkName = LinkFileName(linkTitle);
    bool created = false;
    try {
      created = p_.shortcut.CreateShortcut(spec);
    } catch (...) {
      // Reported below like a link that could not be written; it goes no further.
    }
    WriteLog((created ? "Link created for: " : "Error creating Link for: ") + pathPart.shown);
  }
  p_.app.Terminate();
}

}  // namespace dialkeep
