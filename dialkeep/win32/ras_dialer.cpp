#include <ras.h>
#include <raserror.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "dialkeep/core/text.h"
#include "dialkeep/win32/win_platform.h"

namespace dialkeep::win32 {
namespace {

constexpr char kNotifyClass[] = "NorvikDorRasNotify";
constexpr UINT_PTR kWatchTimer = 1;
// How long a hang-up waits for the connection to be gone before giving up on it.
constexpr DWORD kHangupWaitMs = 10000;

RasDialer* Owner(HWND window) {
  return reinterpret_cast<RasDialer*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

// Copies text into a fixed field of a RAS structure; false when it does not fit.
template <size_t N>
bool CopyField(char (&field)[N], const std::string& text) {
  if (text.size() >= N) return false;
  std::memcpy(field, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

RasDialer::RasDialer(HINSTANCE instance, UINT secondMs)
    : instance_(instance), secondMs_(secondMs) {}

RasDialer::~RasDialer() {
  destroying_ = true;
  // Without keep-alive the connection ends with the program; with it, it stays up.
  if (HangupOnDestroy) EndConnection();
  SecureZeroMemory(&params_, sizeof params_);
  if (notify_) DestroyWindow(notify_);
}

int RasDialer::Dial() {
  Hangup();
  if (!notify_) {
    WNDCLASSA notifyClass = {};
    notifyClass.lpfnWndProc = NotifyProc;
    notifyClass.hInstance = instance_;
    notifyClass.lpszClassName = kNotifyClass;
    RegisterClassA(&notifyClass);
    notify_ = CreateWindowExA(0, kNotifyClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance_,
                              nullptr);
    if (!notify_) {
      const int error = static_cast<int>(GetLastError());
      Hangup();
      return error ? error : ERROR_INVALID_HANDLE;
    }
    SetWindowLongPtrA(notify_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    rasMessage_ = RegisterWindowMessageA(RASDIALEVENT);
    if (rasMessage_ == 0) rasMessage_ = WM_RASDIALEVENT;
  }

  SecureZeroMemory(&params_, sizeof params_);
  params_.dwSize = sizeof params_;
  if (!CopyField(params_.szEntryName, EntryName) || !CopyField(params_.szUserName, UserName) ||
      !CopyField(params_.szPassword, Password) || !CopyField(params_.szPhoneNumber, PhoneNumber)) {
    Hangup();
    return ERROR_INVALID_PARAMETER;
  }
  // Notifications arrive as messages to our window, so events run in the message loop.
  const DWORD error = RasDialA(nullptr, nullptr, &params_, 0xFFFFFFFF, notify_, &connection_);
  if (error != 0) {
    Hangup();
    return static_cast<int>(error);
  }
  SetTimer(notify_, kWatchTimer, secondMs_, nullptr);
  return 0;
}

void RasDialer::EndConnection() {
  if (notify_) KillTimer(notify_, kWatchTimer);
  if (connection_) {
    RasHangUpA(connection_);
    // The connection is gone once its status can no longer be had.
    const DWORD start = GetTickCount();
    for (;;) {
      RASCONNSTATUSA status = {};
      status.dwSize = sizeof status;
      if (RasGetConnectStatusA(connection_, &status) == ERROR_INVALID_HANDLE) break;
      if (GetTickCount() - start > kHangupWaitMs) break;
      Sleep(10);
    }
    connection_ = nullptr;
  }
  SecureZeroMemory(&params_, sizeof params_);
}

void RasDialer::RaiseDisconnected() {
  if (events_ && !destroying_) events_->dialerDisconnected();
}

void RasDialer::Hangup() {
  EndConnection();
  RaiseDisconnected();
}

void RasDialer::OnRasEvent(int state, DWORD error) {
  if (!events_) return;
  if (error != 0) {
    events_->dialerDialError(static_cast<int>(error));
    // After the handler the dialer hangs up by itself, unless the handler already did.
    if (connection_) Hangup();
    return;
  }
  events_->dialerDialStatus(state);
  if (state == RASCS_Connected) {
    SecureZeroMemory(params_.szPassword, sizeof params_.szPassword);
    events_->dialerConnected();
  } else if (state == RASCS_Disconnected) {
    Hangup();
  }
}

void RasDialer::Watch() {
  if (!connection_) return;
  RASCONNSTATUSA status = {};
  status.dwSize = sizeof status;
  const DWORD result = RasGetConnectStatusA(connection_, &status);
  if (result == ERROR_INVALID_HANDLE ||
      (result == 0 && status.rasconnstate == RASCS_Disconnected)) {
    Hangup();
  }
}

std::string RasDialer::GetErrorText(int code) {
  char text[512] = {};
  if (RasGetErrorStringA(static_cast<UINT>(code), text, sizeof text) == 0 && text[0]) {
    return Trim(text);
  }
  // Not a RAS code, or a system without RAS texts: the system's own message, if any.
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  if (length > 0) return Trim(std::string(text, length));
  const std::string words = RasErrorWords(code);
  return words.empty() ? "Unknown error" : words;
}

std::string RasDialer::GetStatusText(int state) {
  return RasStatusText(state);
}

LRESULT CALLBACK RasDialer::NotifyProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  RasDialer* self = Owner(window);
  if (self) {
    if (message == self->rasMessage_ || message == WM_RASDIALEVENT) {
      self->OnRasEvent(static_cast<int>(w), static_cast<DWORD>(l));
      return 0;
    }
    if (message == WM_TIMER && w == kWatchTimer) {
      self->Watch();
      return 0;
    }
  }
  return DefWindowProcA(window, message, w, l);
}

uint32_t RasPhoneBookWin::EnumEntries(RasEntryName* records, uint32_t* bufferBytes,
                                      uint32_t* entries) {
  static_assert(sizeof(RASENTRYNAMEA) == sizeof(RasEntryName));
  DWORD bytes = *bufferBytes;
  DWORD count = 0;
  const DWORD result =
      RasEnumEntriesA(nullptr, nullptr, reinterpret_cast<RASENTRYNAMEA*>(records), &bytes, &count);
  *bufferBytes = bytes;
  *entries = count;
  return result;
}

}  // namespace dialkeep::win32
