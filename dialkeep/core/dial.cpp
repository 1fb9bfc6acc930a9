// Dial mode: the dial command, the dialer's events, the timer, Stop and the triggers.
#include <string>
#include <vector>

#include "dialkeep/core/form.h"
#include "dialkeep/core/text.h"

namespace dialkeep {

void TfDialKeep::StartDial(const std::string& commandLine) {
  FConnectedTrigger = FWorkDir + "rascnctd.trg";
  FHangupTrigger = FWorkDir + "rashangup.trg";
  p_.system.EraseFile(FConnectedTrigger);
  p_.system.EraseFile(FHangupTrigger);
  WriteLog(EchoWithoutPassword(commandLine));

  std::string cmd = RemoveAll(commandLine, "\"");
  const size_t bar = cmd.find(" |");
  if (bar == std::string::npos) {
    p_.system.DefaultBeep();
    p_.app.Terminate();
    return;
  }
  cmd.erase(0, bar + 2);
  cmd += "|||||";
  std::vector<std::string> fields;
  for (size_t at = cmd.find('|'); at != std::string::npos; at = cmd.find('|')) {
    fields.push_back(cmd.substr(0, at));
    cmd.erase(0, at + 1);
  }

  const bool keepAlive = fields[4] == "True";
  FHangupOnExit = !keepAlive;
  p_.dialer.EntryName = fields[0];
  p_.dialer.UserName = fields[1];
  p_.dialer.Password = fields[2];
  p_.dialer.PhoneNumber = fields[3];
  p_.dialer.HangupOnDestroy = FHangupOnExit;
  WriteLog("Dialing: " + p_.dialer.EntryName + " @ " + p_.dialer.PhoneNumber +
           ", Login: " + p_.dialer.UserName + (keepAlive ? " [KeepAlive]" : ""));

  // A dial that cannot even start is reported like a failed one, rather than leaving
  // the window waiting for a connection that will never come.
  if (const int error = p_.dialer.Dial(); error != 0) dialerDialError(error);
}

void TfDialKeep::dialerDialStatus(int status) {
  if (status == kRasStateConnectDevice) {
    WriteLog("Connecting...");
  } else if (status == kRasStateAuthenticate) {
    WriteLog("Authenticating...");
  } else {
    WriteLog(p_.dialer.GetStatusText(status));
  }
}

void TfDialKeep::dialerConnected() {
  WriteLog("Logon Complete, Saving: " + FConnectedTrigger);
  p_.system.WriteNewFile(FConnectedTrigger, "connected");
  FQuitOnDisconnect = true;
}

void TfDialKeep::dialerDialError(int error) {
  WriteLog("Error: " + p_.dialer.GetErrorText(error) + " (" + std::to_string(error) + ")");
  p_.dialer.Hangup();
  p_.app.Terminate();
}

void TfDialKeep::dialerDisconnected() {
  // Before the connection is up (or a hang-up was asked for) this is the disconnect that
  // starting a dial or a failed dial raises: it must not end the program.
  if (!FQuitOnDisconnect) return;
  WriteLog("Disconnected.");
  p_.app.Terminate();
}

void TfDialKeep::TimerTimer() {
  // Outside dial mode there is no trigger path, and nothing to find.
  if (FHangupTrigger.empty() || !p_.system.FileExists(FHangupTrigger)) return;
  p_.system.EraseFile(FHangupTrigger);
  HangupAndQuit();
}

void TfDialKeep::bStopClick() {
  HangupAndQuit();
}

void TfDialKeep::HangupAndQuit() {
  // Logged and shown first: Hangup() blocks until the connection is gone.
  WriteLog("Hanging up...");
  FQuitOnDisconnect = true;
  p_.dialer.Hangup();
}

}  // namespace dialkeep
