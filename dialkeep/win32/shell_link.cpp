/*
 * Writes a .lnk file onto the user's desktop through the shell's COM link object. The target is
 * checked first, then the object is filled in and saved through its IPersistFile interface. The
 * calling thread must have COM initialised before CreateShortcut runs. A missing target, desktop
 * folder or link object throws ShortcutError, while a failure in filling or saving the link
 * returns false.
 */
#include <objbase.h>
#include <shlobj.h>
#include <windows.h>

#include <string>

#include "dialkeep/win32/win_platform.h"

namespace dialkeep::win32 {
namespace {

std::wstring Wide(const std::string& text) {
  // Passing -1 makes the count include the terminator, which the resize below drops: "a.lnk"
  // counts 6 and leaves 5 characters. A failed conversion gives an empty string.
  const int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(length > 0 ? length : 1, L'\0');
  if (length > 0) MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), length);
  wide.resize(wide.size() - 1);
  return wide;
}

template <typename T>
struct Released {
  T* p = nullptr;
  ~Released() {
    if (p) p->Release();
  }
};

}  // namespace

bool ShellLinkMaker::CreateShortcut(const ShortcutSpec& spec) {
  if (spec.FileName.empty() ||
      GetFileAttributesA(spec.FileName.c_str()) == INVALID_FILE_ATTRIBUTES) {
    throw ShortcutError("no file exists at " + spec.FileName);
  }
  char folder[MAX_PATH] = {};
  if (!SHGetSpecialFolderPathA(nullptr, folder, CSIDL_DESKTOPDIRECTORY, FALSE)) {
    throw ShortcutError("no desktop folder");
  }
  Released<IShellLinkA> link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                              reinterpret_cast<void**>(&link.p)))) {
    throw ShortcutError("no shell link object");
  }
  // No icon location: the shell shows the target's own icon.
  if (FAILED(link.p->SetPath(spec.FileName.c_str())) ||
      FAILED(link.p->SetWorkingDirectory(spec.StartInDir.c_str())) ||
      FAILED(link.p->SetDescription(spec.Description.c_str()))) {
    return false;
  }
  Released<IPersistFile> file;
  if (FAILED(link.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p)))) {
    return false;
  }
  const std::string path = std::string(folder) + "\\" + spec.LinkName + ".lnk";
  return SUCCEEDED(file.p->Save(Wide(path).c_str(), TRUE));
}

}  // namespace dialkeep::win32
