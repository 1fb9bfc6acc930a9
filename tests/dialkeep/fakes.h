// Fakes of the platform for the form's tests: an in-memory file system, a dialer that
// raises its events synchronously as the real one does inside Dial() and Hangup(), and
// recorders for the application, the window, the phone book, TAPI and the link maker.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dialkeep/core/form.h"
#include "dialkeep/core/platform.h"

namespace dialkeep::testing {

class FakeSystem final : public System {
 public:
  std::string commandLine = "C:\\Apps\\dialkeep.exe";
  std::string currentDirectory = "C:\\Work";
  char separator = '\\';
  std::string delimiters = "\\:";
  std::string stamp = "03/07-09:05:01 ";
  std::map<std::string, std::string> files;
  std::set<std::string> unwritable;
  int beeps = 0;

  std::string CommandLine() override { return commandLine; }
  std::string CurrentDirectory() override { return currentDirectory; }
  char PathSeparator() const override { return separator; }
  std::string FolderDelimiters() const override { return delimiters; }
  bool EraseFile(const std::string& path) override { return files.erase(path) > 0; }
  bool FileExists(const std::string& path) override { return files.count(path) > 0; }
  bool WriteNewFile(const std::string& path, const std::string& bytes) override {
    if (unwritable.count(path)) return false;
    files[path] = bytes;
    return true;
  }
  bool AppendToExisting(const std::string& path, const std::string& bytes) override {
    auto it = files.find(path);
    if (it == files.end() || unwritable.count(path)) return false;
    it->second += bytes;
    return true;
  }
  void DefaultBeep() override { ++beeps; }
  std::string FormatLocalTime(const char* format) override {
    return std::string(format) == "%m/%d-%H:%M:%S " ? stamp : "unexpected format";
  }
};

class FakeApplication final : public Application {
 public:
  std::string title;
  std::optional<bool> showMainForm;
  int terminations = 0;
  void SetTitle(const std::string& text) override { title = text; }
  void SetShowMainForm(bool show) override { showMainForm = show; }
  void Terminate() override { ++terminations; }
};

class FakeWindow final : public StatusWindow {
 public:
  int left = -1;
  int top = -1;
  bool visible = false;
  bool everVisible = false;
  std::vector<std::string> messages;
  void MoveTo(int x, int y) override {
    left = x;
    top = y;
  }
  void SetVisible(bool v) override {
    visible = v;
    everVisible = everVisible || v;
  }
  bool Visible() const override { return visible; }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
};

class FakeDialer final : public Dialer {
 public:
  DialerEvents* events = nullptr;
  int dialResult = 0;  // what Dial() returns
  std::vector<std::string> calls;
  std::string passwordAtDial;

  void SetEvents(DialerEvents* e) override { events = e; }
  int Dial() override {
    calls.push_back("Dial");
    passwordAtDial = Password;
    events->dialerDisconnected();  // its own hang-up before dialing
    if (dialResult != 0) events->dialerDisconnected();
    return dialResult;
  }
  void Hangup() override {
    calls.push_back("Hangup");
    events->dialerDisconnected();
  }
  std::string GetErrorText(int code) override { return "error text " + std::to_string(code); }
  std::string GetStatusText(int state) override { return "status " + std::to_string(state); }
};

// A phone book as the system's enumeration answers: 603 with the count when the
// buffer is too small.
class FakePhoneBook final : public RasPhoneBook {
 public:
  std::vector<std::string> names;
  uint32_t failWith = 0;            // answer every call with this code
  std::optional<uint32_t> claimed;  // a count to report instead of the true one
  std::vector<uint32_t> bufferSizes;

  uint32_t EnumEntries(RasEntryName* records, uint32_t* bufferBytes, uint32_t* entries) override;
};

class FakeTapi final : public TelephonyDevices {
 public:
  std::vector<std::string> names;
  bool fails = false;
  std::vector<std::string> LineDeviceNames() override;
};

class FakeShortcut final : public ShortcutMaker {
 public:
  enum class Result { kCreated, kFalse, kThrows };
  Result result = Result::kCreated;
  std::vector<ShortcutSpec> specs;
  bool CreateShortcut(const ShortcutSpec& spec) override;
};

inline const char kDialLog[] = "C:\\Work\\logs\\vexa01.log";
inline const char kLinkLog[] = "C:\\Work\\install.log";

// The form over a full set of fakes.
struct Harness {
  FakeSystem system;
  FakeApplication app;
  FakeWindow window;
  FakeDialer dialer;
  FakePhoneBook phoneBook;
  FakeTapi tapi;
  FakeShortcut shortcut;
  TfDialKeep form{Platform{app, window, dialer, phoneBook, tapi, shortcut, system}};

  // Both logs exist, empty, unless a test removes them.
  Harness();

  // Runs FormCreate with the program path followed by args.
  void Start(const std::string& args) {
    system.commandLine = "C:\\Apps\\dialkeep.exe" + args;
    form.FormCreate();
  }
  // The log's lines, each without its closing carriage return; fails the test when a
  // line does not end with one.
  std::vector<std::string> Lines(const std::string& path) const;
  // The log's messages: the lines without "RAS- ", the stamp and " RasDial: ".
  std::vector<std::string> DialMessages() const;
  // What the program wrote into files and showed, one text: every file's bytes and the
  // window's messages. File names are left out: a line holding " -f " names its folder.
  std::string AllOutput() const;
};

}  // namespace dialkeep::testing
