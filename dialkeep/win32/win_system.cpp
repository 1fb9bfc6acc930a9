/*
 * Carries out the program's file, directory, time and beep requests with Win32 and C runtime
 * calls, and ends its message loop on request. Failures come back as false or an empty string
 * instead of exceptions. The ANSI forms of the calls are used, so paths are in the process's ANSI
 * code page.
 */
#include <windows.h>

#include <cstdlib>
#include <ctime>

#include "dialkeep/win32/win_platform.h"

namespace dialkeep::win32 {
namespace {

bool WriteAll(HANDLE file, const std::string& bytes) {
  DWORD written = 0;
  // A short write counts as failure even when WriteFile reports success.
  return WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

}  // namespace

UINT SecondMs() {
  char text[16];
  const DWORD length = GetEnvironmentVariableA("DIALKEEP_SECOND_MS", text, sizeof text);
  // A value that fits returns its length without the terminator; one that does not returns the
  // size needed, which is at least 16 here.
  if (length == 0 || length >= sizeof text) return 1000;
  char* end = nullptr;
  const long ms = std::strtol(text, &end, 10);
  // The whole text must be a number: "500" gives 500, while "500ms" and "0" give 1000.
  return (*end == '\0' && ms >= 1 && ms <= 60000) ? static_cast<UINT>(ms) : 1000;
}

std::string WinSystem::CommandLine() {
  return GetCommandLineA();
}

std::string WinSystem::CurrentDirectory() {
  // Sized by the system, so that a long directory is read whole.
  const DWORD needed = GetCurrentDirectoryA(0, nullptr);
  if (needed == 0) return "";
  std::string buffer(needed, '\0');
  // The first call counts the terminator and this one does not: C:\Temp gives 8, then 7. If the
  // directory grew longer in between, the result is empty.
  const DWORD length = GetCurrentDirectoryA(needed, buffer.data());
  buffer.resize(length < needed ? length : 0);
  return buffer;
}

bool WinSystem::EraseFile(const std::string& path) {
  return DeleteFileA(path.c_str()) != 0;
}

bool WinSystem::FileExists(const std::string& path) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool WinSystem::WriteNewFile(const std::string& path, const std::string& bytes) {
  // CREATE_ALWAYS empties a file that already exists.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool ok = WriteAll(file, bytes);
  // CloseHandle comes first in the test so that the handle is closed even after a failed write.
  return CloseHandle(file) && ok;
}

bool WinSystem::AppendToExisting(const std::string& path, const std::string& bytes) {
  // OPEN_EXISTING: the log is written only where it exists. Append access puts every
  // write at the end, so lines of several writers stay whole.
  HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool ok = WriteAll(file, bytes);
  return CloseHandle(file) && ok;
}

void WinSystem::DefaultBeep() {
  MessageBeep(MB_OK);
}

std::string WinSystem::FormatLocalTime(const char* format) {
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  char buffer[80];
  // strftime returns 0 when the text and its terminator do not fit in 80 bytes, which gives an
  // empty string.
  const size_t length = local ? std::strftime(buffer, sizeof buffer, format, local) : 0;
  return std::string(buffer, length);
}

void WinApplication::Terminate() {
  terminated_ = true;
  // The quit message goes to the calling thread's queue, so this must run on the thread that owns
  // the message loop.
  PostQuitMessage(0);
}

}  // namespace dialkeep::win32
