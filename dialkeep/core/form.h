// The program's one form: chooses the mode at creation, writes the activity log, and
// handles the dialer's events, the once-a-second timer and the Stop button.
#pragma once

#include <array>
#include <string>

#include "dialkeep/core/platform.h"

namespace dialkeep {

inline constexpr char kApplicationTitle[] = "Norvik+Dor";
inline constexpr char kFormCaption[] = "Norvik+RASDial";
inline constexpr int kTimerIntervalMs = 1000;

// One program of the suite: its file's base name (the key looked for in a link's
// path) and the title its desktop link gets.
struct SuiteProgram {
  const char* key;
  const char* title;
};
// Looked through in this order; the first row whose key occurs in the path wins.
extern const std::array<SuiteProgram, 7> kSuitePrograms;

// A part of the command line as it is used, and as it may be logged: without the bytes
// that stood in the line's password field.
struct LinePart {
  std::string text;
  std::string shown;
};

class TfDialKeep final : public DialerEvents {
 public:
  // Registers itself as the dialer's event receiver.
  explicit TfDialKeep(const Platform& platform);
  ~TfDialKeep();
  TfDialKeep(const TfDialKeep&) = delete;
  TfDialKeep& operator=(const TfDialKeep&) = delete;

  // Runs once while the form is created, before the message loop: picks the mode from
  // the command line and starts it. List and link mode end the program from here.
  void FormCreate();

  // Shows message on the status label (when the window is visible) and appends one line
  // to the log, if the log file exists. Never reports a failure.
  void WriteLog(const std::string& message);

  void StartDial(const std::string& commandLine);
  void WriteEntryLists();
  // path and title trimmed; their shown texts go to the log.
  void CreateDesktopLink(const LinePart& path, const LinePart& title);

  // Event handlers.
  void dialerDialStatus(int status) override;
  void dialerDialError(int error) override;
  void dialerConnected() override;
  void dialerDisconnected() override;
  void TimerTimer();
  void bStopClick();

  const std::string& WorkDir() const { return FWorkDir; }
  const std::string& LogFile() const { return FLogFile; }
  bool HangupOnExit() const { return FHangupOnExit; }
  bool QuitOnDisconnect() const { return FQuitOnDisconnect; }

 private:
  // Logs "Hanging up..." and hangs up; the hang-up's disconnect then ends the program.
  void HangupAndQuit();

  Platform p_;
  std::string FWorkDir;
  std::string FLogFile;
  std::string FConnectedTrigger;
  std::string FHangupTrigger;
  bool FHangupOnExit = false;
  bool FQuitOnDisconnect = false;
};

}  // namespace dialkeep
