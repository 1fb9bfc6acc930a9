// The Windows program: the form in an always-on-top status window, RAS, TAPI and the
// shell's link object. Exit code 0 always.
#include <objbase.h>
#include <windows.h>

#include <exception>

#include "dialkeep/core/form.h"
#include "dialkeep/win32/win_platform.h"

namespace {

using namespace dialkeep;
using namespace dialkeep::win32;

void Run(HINSTANCE instance) {
  const UINT second = SecondMs();
  WinSystem system;
  WinApplication app;
  StatusWindowWin window(instance, app);
  RasDialer dialer(instance, second);
  RasPhoneBookWin phoneBook;
  TapiDevices tapi(instance);
  ShellLinkMaker shortcut;

  app.SetTitle(kApplicationTitle);
  TfDialKeep form(Platform{app, window, dialer, phoneBook, tapi, shortcut, system});
  window.OnStop([&] { form.bStopClick(); });
  form.FormCreate();
  if (!app.Terminated()) {
    if (app.ShowMainForm()) window.SetVisible(true);
    const UINT_PTR timer = SetTimer(nullptr, 0, second, nullptr);
    MSG message;
    // Like the framework's loop: once terminated, no further message is handled.
    while (!app.Terminated() && GetMessageA(&message, nullptr, 0, 0) > 0) {
      if (message.message == WM_TIMER && message.hwnd == nullptr && message.wParam == timer) {
        form.TimerTimer();
        continue;
      }
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    KillTimer(nullptr, timer);
  }
  // A dial that fails at once ends the program before its loop has painted anything:
  // the last message is painted here, before the window goes.
  window.PaintNow();
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  const HRESULT com = CoInitialize(nullptr);
  try {
    Run(instance);
  } catch (const std::exception& error) {
    MessageBoxA(nullptr, error.what(), kApplicationTitle, MB_OK | MB_ICONERROR);
  } catch (...) {
    MessageBoxA(nullptr, "Unexpected error", kApplicationTitle, MB_OK | MB_ICONERROR);
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return 0;
}
