// Start-up, the choice of mode and the activity log.
#include "dialkeep/core/form.h"

#include "dialkeep/core/text.h"

namespace dialkeep {
namespace {

// 1-based position of the first occurrence of needle, 0 when there is none.
size_t Pos(const std::string& needle, const std::string& text) {
  const size_t at = text.find(needle);
  return at == std::string::npos ? 0 : at + 1;
}

// The text after the first count characters, or empty.
std::string After(const std::string& text, size_t count) {
  return count < text.size() ? text.substr(count) : std::string();
}

}  // namespace

TfDialKeep::TfDialKeep(const Platform& platform) : p_(platform) {
  p_.dialer.SetEvents(this);
}

TfDialKeep::~TfDialKeep() {
  p_.dialer.SetEvents(nullptr);
}

void TfDialKeep::FormCreate() {
  FHangupOnExit = false;
  FQuitOnDisconnect = false;
  p_.window.MoveTo(0, 0);
  const char separator = p_.system.PathSeparator();
  // A current directory that cannot be found (deleted while in use, say) is named
  // relatively: its files then go to that folder or nowhere, never to the root.
  const std::string current = p_.system.CurrentDirectory();
  FWorkDir = (current.empty() ? std::string(".") : current) + separator;
  std::string cmd = p_.system.CommandLine();
  FLogFile = FWorkDir + "logs" + separator + "vexa01.log";
  // The switches are looked for, and the link's parts and the folder taken, with the
  // password field's text left out: a password holding " -s " or " -f " then still
  // dials, and no part of it reaches a log or a path.
  const std::string line = WithoutPasswordField(cmd);

  if (Pos(" -s ", line) > 0) {
    FLogFile = FWorkDir + "install.log";
    p_.app.SetShowMainForm(false);
    p_.window.SetVisible(false);
    // The line as the link's parts are taken from it, so that this line and the
    // "Link: File: " line show the same path.
    WriteLog("Link: Cmd: " + line);
    std::string rest = line;
    std::string title;
    if (const size_t b = Pos(" ~", rest); b > 0) {
      title = RemoveAll(After(rest, b + 1), "~");
      rest.resize(b);
    }
    const size_t c = Pos(" -s ", rest);
    CreateDesktopLink(Trim(After(rest, c + 3)), Trim(title));
    return;
  }

  if (const size_t f = Pos(" -f ", line); f > 0) {
    FWorkDir = Trim(After(line, f + 3));
    cmd.clear();
  }

  if (cmd.find('|') != std::string::npos) {
    p_.app.SetShowMainForm(true);
    p_.window.SetVisible(true);
    StartDial(cmd);
  } else {
    p_.app.SetShowMainForm(false);
    p_.window.SetVisible(false);
    WriteEntryLists();
  }
}

void TfDialKeep::WriteLog(const std::string& message) {
  if (p_.window.Visible()) p_.window.ShowMessage(message);
  const std::string stamp = p_.system.FormatLocalTime("%m/%d-%H:%M:%S ");
  // Control characters become "?", so that one message is always one line and text
  // from the command line cannot end a line early or add one.
  std::string text = message;
  for (char& ch : text) {
    const unsigned char code = static_cast<unsigned char>(ch);
    if (code < 32 || code == 127) ch = '?';
  }
  const std::string line = FLogFile.find("install.log") != std::string::npos
                               ? stamp + "Shortcut: " + text + '\r'
                               : "RAS- " + stamp + " RasDial: " + text + '\r';
  p_.system.AppendToExisting(FLogFile, line);
}

}  // namespace dialkeep
