// The Windows platform of the program: the system calls, the application object, the
// status window, the RAS dialer and phone book, the TAPI device list and shell links.
#pragma once

#include <ras.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "dialkeep/core/platform.h"

namespace dialkeep::win32 {

// How long a second of the timer and of the dialer's connection check lasts: 1000 ms
// unless DIALKEEP_SECOND_MS says otherwise (1 to 60000), so that tests run fast.
UINT SecondMs();

class WinSystem final : public System {
 public:
  std::string CommandLine() override;
  std::string CurrentDirectory() override;
  char PathSeparator() const override { return '\\'; }
  std::string FolderDelimiters() const override { return "\\:"; }
  bool EraseFile(const std::string& path) override;
  bool FileExists(const std::string& path) override;
  bool WriteNewFile(const std::string& path, const std::string& bytes) override;
  bool AppendToExisting(const std::string& path, const std::string& bytes) override;
  void DefaultBeep() override;
  std::string FormatLocalTime(const char* format) override;
};

class WinApplication final : public Application {
 public:
  void SetTitle(const std::string& title) override { title_ = title; }
  void SetShowMainForm(bool show) override { showMainForm_ = show; }
  void Terminate() override;
  const std::string& Title() const { return title_; }
  bool ShowMainForm() const { return showMainForm_; }
  bool Terminated() const { return terminated_; }

 private:
  std::string title_;
  bool showMainForm_ = true;
  bool terminated_ = false;
};

// The always-on-top status window: a bordered panel holding the red Stop button and the
// message label. Its windows are made when it is first shown, so the modes that never
// show it need no display.
class StatusWindowWin final : public StatusWindow {
 public:
  StatusWindowWin(HINSTANCE instance, WinApplication& app);
  ~StatusWindowWin() override;
  StatusWindowWin(const StatusWindowWin&) = delete;
  StatusWindowWin& operator=(const StatusWindowWin&) = delete;

  void MoveTo(int left, int top) override;
  void SetVisible(bool visible) override;
  bool Visible() const override;
  void ShowMessage(const std::string& text) override;

  // Called when the Stop button is clicked.
  void OnStop(std::function<void()> handler) { onStop_ = std::move(handler); }

  // Paints whatever of the shown window is not painted yet, handling paint messages
  // only. The program calls it before it ends, so that its last message is on screen
  // even when it ends before its message loop ran.
  void PaintNow();

 private:
  static LRESULT CALLBACK FormProc(HWND, UINT, WPARAM, LPARAM);
  static LRESULT CALLBACK PanelProc(HWND, UINT, WPARAM, LPARAM);
  void Create();
  void DrawStopButton(const DRAWITEMSTRUCT& item);

  HINSTANCE instance_;
  WinApplication& app_;
  HWND appWindow_ = nullptr;
  HWND form_ = nullptr;
  HWND panel_ = nullptr;
  HWND stop_ = nullptr;
  HWND label_ = nullptr;
  HFONT labelFont_ = nullptr;
  HFONT stopFont_ = nullptr;
  int left_ = 0;
  int top_ = 0;
  std::string message_;
  std::function<void()> onStop_;
};

class RasDialer final : public Dialer {
 public:
  RasDialer(HINSTANCE instance, UINT secondMs);
  ~RasDialer() override;
  RasDialer(const RasDialer&) = delete;
  RasDialer& operator=(const RasDialer&) = delete;

  void SetEvents(DialerEvents* events) override { events_ = events; }
  int Dial() override;
  void Hangup() override;
  std::string GetErrorText(int code) override;
  std::string GetStatusText(int state) override;

 private:
  static LRESULT CALLBACK NotifyProc(HWND, UINT, WPARAM, LPARAM);
  void OnRasEvent(int state, DWORD error);
  void Watch();
  // Ends the connection and waits until it is gone; raises nothing.
  void EndConnection();
  void RaiseDisconnected();

  HINSTANCE instance_;
  UINT secondMs_;
  HWND notify_ = nullptr;  // message-only window that receives RAS's notifications
  UINT rasMessage_ = 0;
  HRASCONN connection_ = nullptr;
  RASDIALPARAMSA params_ = {};  // holds the password while a dial runs; zeroed after
  DialerEvents* events_ = nullptr;
  bool destroying_ = false;
};

class RasPhoneBookWin final : public RasPhoneBook {
 public:
  uint32_t EnumEntries(RasEntryName* records, uint32_t* bufferBytes, uint32_t* entries) override;
};

class TapiDevices final : public TelephonyDevices {
 public:
  explicit TapiDevices(HINSTANCE instance) : instance_(instance) {}
  std::vector<std::string> LineDeviceNames() override;

 private:
  HINSTANCE instance_;
};

class ShellLinkMaker final : public ShortcutMaker {
 public:
  bool CreateShortcut(const ShortcutSpec& spec) override;
};

}  // namespace dialkeep::win32
