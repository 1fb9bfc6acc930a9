// The status window in the test's own process, under a display: what the program
// leaves on screen when it ends. Runs only when DIALKEEP_X_TESTS is set (the test
// target under a virtual X server).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "dialkeep/win32/win_platform.h"

namespace dialkeep::win32 {
namespace {

bool HaveDisplay() {
  char flag[8];
  char display[64];
  return GetEnvironmentVariableA("DIALKEEP_X_TESTS", flag, sizeof flag) != 0 &&
         GetEnvironmentVariableA("DISPLAY", display, sizeof display) != 0;
}

// The window's client area, 32 bits a pixel: as it stands on the window, or as the
// window paints it afresh (into a memory bitmap filled with the button face first).
std::vector<uint32_t> Pixels(HWND window, bool repainted) {
  RECT box;
  GetClientRect(window, &box);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = box.right;
  info.bmiHeader.biHeight = -box.bottom;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC windowDc = GetDC(window);
  HDC memory = CreateCompatibleDC(windowDc);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  if (repainted) {
    FillRect(memory, &box, GetSysColorBrush(COLOR_BTNFACE));
    SendMessageA(window, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT);
  } else {
    BitBlt(memory, 0, 0, box.right, box.bottom, windowDc, 0, 0, SRCCOPY);
  }
  GdiFlush();
  const auto* first = static_cast<const uint32_t*>(bits);
  std::vector<uint32_t> pixels(first, first + box.right * box.bottom);
  for (uint32_t& pixel : pixels) pixel &= 0xFFFFFF;
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(window, windowDc);
  return pixels;
}

// A dial that fails at once shows its window, sets the label twice and ends before the
// message loop runs: what the program paints on its way out must be the final text.
TEST(StatusWindow, TheLastMessageIsOnTheWindowWhenTheProgramEnds) {
  if (!HaveDisplay()) GTEST_SKIP() << "needs a display; run under an X server";
  WinApplication app;
  StatusWindowWin window(GetModuleHandleA(nullptr), app);
  window.SetVisible(true);
  window.ShowMessage("Dialing: Office @ 555, Login: alice");
  window.ShowMessage("Error: The remote computer did not respond (678)");
  window.PaintNow();

  HWND form = FindWindowA("NorvikDorStatus", nullptr);
  HWND panel = FindWindowExA(form, nullptr, "NorvikDorPanel", nullptr);
  HWND label = FindWindowExA(panel, nullptr, "STATIC", nullptr);
  ASSERT_TRUE(form && panel && label);
  char text[128] = {};
  GetWindowTextA(label, text, sizeof text);
  EXPECT_STREQ(text, "Error: The remote computer did not respond (678)");
  // Nothing of the window is left unpainted ...
  for (HWND part : {form, panel, label}) EXPECT_FALSE(GetUpdateRect(part, nullptr, FALSE));
  // ... and the label shows what it paints for its text, which is not blank.
  const std::vector<uint32_t> shown = Pixels(label, false);
  EXPECT_EQ(shown, Pixels(label, true));
  EXPECT_NE(std::count(shown.begin(), shown.end(), shown[0]), static_cast<long>(shown.size()));
}

}  // namespace
}  // namespace dialkeep::win32
