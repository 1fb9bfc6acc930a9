/*
 * Shows a small topmost window with a Stop button and a line of text, built on the plain Win32
 * API. The windows are made on the first SetVisible(true); a position or text given earlier is
 * kept in members and used then. The window procedures find their StatusWindowWin through
 * GWLP_USERDATA. Clicks and drawing requests from the button arrive in PanelProc, while
 * destruction of the form arrives in FormProc, which ends the application. The WinApplication must
 * outlive this object, because destroying the form calls it.
 */
#include <windows.h>

#include "dialkeep/core/form.h"
#include "dialkeep/win32/win_platform.h"

namespace dialkeep::win32 {
namespace {

constexpr char kAppClass[] = "NorvikDorApplication";
constexpr char kFormClass[] = "NorvikDorStatus";
constexpr char kPanelClass[] = "NorvikDorPanel";
// Given to the button as its child id, and compared with the low word of WM_COMMAND's wParam in
// PanelProc.
constexpr int kStopId = 1;
// Sizes of the design, in pixels.
constexpr int kPanelWidth = 345;
constexpr int kPanelHeight = 20;
constexpr int kStopWidth = 39;
constexpr int kStopHeight = 16;
// The label starts 5 pixels right of the 39-pixel button and ends at 44 + 295 = 339, inside the
// panel's 345.
constexpr int kLabelLeft = 44;
constexpr int kLabelWidth = 295;
constexpr int kLabelHeight = 16;
constexpr int kGradientBands = 32;

StatusWindowWin* Owner(HWND window) {
  return reinterpret_cast<StatusWindowWin*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

void RegisterClasses(HINSTANCE instance, WNDPROC formProc, WNDPROC panelProc) {
  WNDCLASSA app = {};
  app.lpfnWndProc = DefWindowProcA;
  app.hInstance = instance;
  app.lpszClassName = kAppClass;
  RegisterClassA(&app);

  WNDCLASSA form = {};
  form.lpfnWndProc = formProc;
  form.hInstance = instance;
  form.hCursor = LoadCursor(nullptr, IDC_ARROW);
  // The class brush field takes a system colour index plus one, so that index 0 is not read as no
  // brush.
  form.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  form.lpszClassName = kFormClass;
  RegisterClassA(&form);

  WNDCLASSA panel = form;
  panel.lpfnWndProc = panelProc;
  panel.lpszClassName = kPanelClass;
  RegisterClassA(&panel);
}

HFONT SansSerif(int height) {
  return CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_SWISS, "MS Sans Serif");
}

}  // namespace

StatusWindowWin::StatusWindowWin(HINSTANCE instance, WinApplication& app)
    : instance_(instance), app_(app) {}

StatusWindowWin::~StatusWindowWin() {
  // The form goes first, while this object and app_ are still usable by FormProc, which handles
  // its WM_DESTROY and clears form_. The fonts are deleted after the windows that use them.
  if (form_) DestroyWindow(form_);
  if (appWindow_) DestroyWindow(appWindow_);
  if (labelFont_) DeleteObject(labelFont_);
  if (stopFont_) DeleteObject(stopFont_);
}

void StatusWindowWin::Create() {
  RegisterClasses(instance_, FormProc, PanelProc);
  // The hidden application window carries the application's title.
  appWindow_ = CreateWindowExA(0, kAppClass, app_.Title().c_str(), WS_POPUP, 0, 0, 0, 0, nullptr,
                               nullptr, instance_, nullptr);
  // The form fits its panel: a caption with only the close box, always on top.
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  // The form is owned by the hidden application window, and an owned window gets a taskbar button
  // only with WS_EX_APPWINDOW.
  const DWORD exStyle = WS_EX_TOPMOST | WS_EX_APPWINDOW;
  RECT frame = {0, 0, kPanelWidth, kPanelHeight};
  // Grows the client size to the full window size. The left and top edges turn negative, so the
  // width and height are taken as differences.
  AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  form_ = CreateWindowExA(exStyle, kFormClass, kFormCaption, style, left_, top_,
                          frame.right - frame.left, frame.bottom - frame.top, appWindow_, nullptr,
                          instance_, nullptr);
  if (!form_) throw std::runtime_error("cannot create the status window");
  // Set after creation, so messages sent while the window is being created find no owner and fall
  // through to DefWindowProcA.
  SetWindowLongPtrA(form_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

  panel_ = CreateWindowExA(0, kPanelClass, "", WS_CHILD | WS_VISIBLE | WS_BORDER, 0, 0, kPanelWidth,
                           kPanelHeight, form_, nullptr, instance_, nullptr);
  SetWindowLongPtrA(panel_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  stop_ = CreateWindowExA(
      0, "BUTTON", "Stop", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 0, 0, kStopWidth, kStopHeight,
      panel_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kStopId)), instance_, nullptr);
  // Starts with message_, so text passed to ShowMessage before the windows existed appears here.
  label_ = CreateWindowExA(
      0, "STATIC", message_.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX,
      kLabelLeft, 0, kLabelWidth, kLabelHeight, panel_, nullptr, instance_, nullptr);
  // A negative height asks for the character height in pixels instead of the cell height, which
  // includes internal leading.
  labelFont_ = SansSerif(-11);
  stopFont_ = SansSerif(-12);
  SendMessageA(label_, WM_SETFONT, reinterpret_cast<WPARAM>(labelFont_), FALSE);
  SendMessageA(stop_, WM_SETFONT, reinterpret_cast<WPARAM>(stopFont_), FALSE);
}

void StatusWindowWin::MoveTo(int left, int top) {
  left_ = left;
  top_ = top;
  // Before the form exists the stored position is enough, since Create reads it.
  if (form_) SetWindowPos(form_, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

void StatusWindowWin::SetVisible(bool visible) {
  // Hiding a window that was never made creates nothing.
  if (visible && !form_) Create();
  if (form_) ShowWindow(form_, visible ? SW_SHOW : SW_HIDE);
}

bool StatusWindowWin::Visible() const {
  return form_ && IsWindowVisible(form_);
}

void StatusWindowWin::ShowMessage(const std::string& text) {
  message_ = text;
  if (!label_) return;
  SetWindowTextA(label_, text.c_str());
  // Painted now: a hang-up blocks the message loop while this text is on show.
  InvalidateRect(label_, nullptr, TRUE);
  UpdateWindow(label_);
}

void StatusWindowWin::PaintNow() {
  if (!form_ || !IsWindowVisible(form_)) return;
  RedrawWindow(form_, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  // Any paint still queued; a handler that leaves its window invalid cannot hold the
  // end up for long.
  MSG message;
  // Takes WM_PAINT for the windows of this thread, leaving input and timers queued. An invalid
  // window yields WM_PAINT again and again, hence the limit of 64.
  for (int i = 0; i < 64 && PeekMessageA(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE); ++i) {
    DispatchMessageA(&message);
  }
  // GDI may batch drawing calls; flushing carries them out before the caller goes on to end the
  // program.
  GdiFlush();
}

void StatusWindowWin::DrawStopButton(const DRAWITEMSTRUCT& item) {
  const RECT& box = item.rcItem;
  const bool pressed = (item.itemState & ODS_SELECTED) != 0;
  // A vertical gradient in 32 bands from white to the button face.
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  const int height = box.bottom - box.top;
  for (int band = 0; band < kGradientBands; ++band) {
    // A pressed button runs the gradient the other way, with the face colour at the top.
    const int from = pressed ? kGradientBands - 1 - band : band;
    auto mix = [&](int light, int dark) {
      // Linear mix in integers: for a face channel of 240, step 0 gives 255, step 10 gives 255 -
      // 150 / 31 = 251 and step 31 gives 240.
      return light + (dark - light) * from / (kGradientBands - 1);
    };
    HBRUSH brush = CreateSolidBrush(
        RGB(mix(255, GetRValue(face)), mix(255, GetGValue(face)), mix(255, GetBValue(face))));
    // Neighbouring strips share the same rounded edge, so no gap appears at any height. At height
    // 16 band 1 covers row 0, while band 2 runs from 1 to 1 and paints nothing.
    RECT strip = {box.left, box.top + height * band / kGradientBands, box.right,
                  box.top + height * (band + 1) / kGradientBands};
    FillRect(item.hDC, &strip, brush);
    DeleteObject(brush);
  }
  // Semi-flat: a thin edge only.
  FrameRect(item.hDC, &box, GetSysColorBrush(COLOR_BTNSHADOW));
  SetBkMode(item.hDC, TRANSPARENT);
  SetTextColor(item.hDC, RGB(255, 0, 0));
  HGDIOBJ old = SelectObject(item.hDC, stopFont_);
  RECT text = box;
  if (pressed) OffsetRect(&text, 1, 1);
  DrawTextA(item.hDC, "Stop", -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  // The device context is borrowed, so its former font is put back before returning.
  SelectObject(item.hDC, old);
}

LRESULT CALLBACK StatusWindowWin::FormProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  StatusWindowWin* self = Owner(window);
  if (self && message == WM_DESTROY && window == self->form_) {
    // The close box: the program ends; the dialer decides about the connection.
    self->form_ = self->panel_ = self->stop_ = self->label_ = nullptr;
    self->app_.Terminate();
    return 0;
  }
  return DefWindowProcA(window, message, w, l);
}

LRESULT CALLBACK StatusWindowWin::PanelProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  StatusWindowWin* self = Owner(window);
  if (self) {
    switch (message) {
      case WM_COMMAND:
        // The handler may be unset, so the std::function is tested before the call.
        if (LOWORD(w) == kStopId && HIWORD(w) == BN_CLICKED && self->onStop_) self->onStop_();
        return 0;
      // An owner-drawn button sends its drawing request to its parent, which is why the panel
      // handles it and not the form.
      case WM_DRAWITEM:
        self->DrawStopButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(l));
        return TRUE;
      case WM_CTLCOLORSTATIC: {
        // The label is transparent over the panel.
        HDC dc = reinterpret_cast<HDC>(w);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        // A system colour brush belongs to Windows and must not be deleted.
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
      }
      default:
        break;
    }
  }
  return DefWindowProcA(window, message, w, l);
}

}  // namespace dialkeep::win32
