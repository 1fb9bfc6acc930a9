// Start-up, the choice of mode and the activity log.
#include "dialkeep/core/form.h"

#include <algorithm>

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

// line[begin, end) trimmed, and as shown: without the bytes of hidden, then trimmed.
LinePart Slice(const std::string& line, size_t begin, size_t end, TextSpan hidden) {
  end = std::min(end, line.size());
  begin = std::min(begin, end);
  std::string shown = line.substr(begin, end - begin);
  const size_t cutBegin = std::clamp(hidden.begin, begin, end) - begin;
  const size_t cutEnd = std::clamp(hidden.end, begin, end) - begin;
  shown.erase(cutBegin, cutEnd - cutBegin);
  return {Trim(line.substr(begin, end - begin)), Trim(shown)};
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
  // The mode, the link's parts and the folder come from the whole line. Only what is
  // logged leaves out the text of the password field, where the line has a dial field
  // list: a password may hold " -s ", and then the line is link mode.
  const TextSpan password = PasswordSpan(cmd);

  if (Pos(" -s ", cmd) > 0) {
    FLogFile = FWorkDir + "install.log";
    p_.app.SetShowMainForm(false);
    p_.window.SetVisible(false);
    WriteLog("Link: Cmd: " + WithoutPasswordField(cmd));
    LinePart title;
    size_t end = cmd.size();
    if (const size_t b = Pos(" ~", cmd); b > 0) {
      title = Slice(cmd, b + 1, cmd.size(), password);
      title.text = RemoveAll(title.text, "~");
      title.shown = RemoveAll(title.shown, "~");
      end = b;
    }
    const size_t c = Pos(" -s ", cmd.substr(0, end));
    CreateDesktopLink(Slice(cmd, c + 3, end, password), title);
    return;
  }

  if (const size_t f = Pos(" -f ", cmd); f > 0) {
    FWorkDir = Trim(After(cmd, f + 3));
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
