// What the program needs of its platform: the application object, the status window,
// the dialer, the phone book, the telephony devices, the link maker and the system.
// The Windows front end, the Linux platform and the test fakes implement these.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "dialkeep/core/ras_records.h"

namespace dialkeep {

class Application {
 public:
  virtual ~Application() = default;
  virtual void SetTitle(const std::string& title) = 0;
  // Whether the message loop shows the main form when it starts.
  virtual void SetShowMainForm(bool show) = 0;
  // Asks the message loop to end and returns at once. The loop runs no further event
  // once the current one is done. May be called before the loop starts, and repeatedly.
  virtual void Terminate() = 0;
};

class StatusWindow {
 public:
  virtual ~StatusWindow() = default;
  virtual void MoveTo(int left, int top) = 0;
  virtual void SetVisible(bool visible) = 0;
  virtual bool Visible() const = 0;
  // Sets the label's text and paints it at once, even while the program is busy.
  virtual void ShowMessage(const std::string& text) = 0;
};

// The form's side of the dialer. Every event is delivered on the main thread, from the
// message loop or from inside a call the form made into the dialer (Dial, Hangup).
class DialerEvents {
 public:
  virtual void dialerDialStatus(int status) = 0;
  virtual void dialerDialError(int error) = 0;
  virtual void dialerConnected() = 0;
  virtual void dialerDisconnected() = 0;

 protected:
  ~DialerEvents() = default;
};

class Dialer {
 public:
  virtual ~Dialer() = default;

  // Properties that Dial() uses. The dialer copies Password for the dial and clears
  // every copy it made once the dial has ended; it never logs, shows or stores it.
  std::string EntryName;
  std::string UserName;
  std::string Password;
  std::string PhoneNumber;
  // On destruction, hang up a connection that is still up, without raising an event.
  bool HangupOnDestroy = false;

  // The receiver of the four events; borrowed, and must outlive any call into the dialer.
  virtual void SetEvents(DialerEvents* events) = 0;
  // Hangs up first (raising the disconnect event even when nothing was connected), then
  // starts an asynchronous dial and returns. Returns 0 when the dial has started, or a RAS
  // error code when it could not start; it then hangs up again, raising the event.
  // Once started, the connection is checked every second; a dropped line is hung up
  // and the disconnect event raised.
  virtual int Dial() = 0;
  // Ends the connection, waits until it is gone and raises the disconnect event before
  // returning, whether or not anything was connected.
  virtual void Hangup() = 0;
  // The system's text for a RAS error code, or the dialer's own words when it has none.
  virtual std::string GetErrorText(int code) = 0;
  // The dialer's short text for a RAS connection state.
  virtual std::string GetStatusText(int state) = 0;
};

// The RAS phone book of the user.
class RasPhoneBook {
 public:
  virtual ~RasPhoneBook() = default;
  // As the system's entry enumeration on the default phone book: records is an array of
  // *bufferBytes bytes whose first record's size field the caller has set. Returns 0 and
  // sets *entries to the number of records filled, or a RAS error code; with 603 the
  // buffer was too small and *entries holds the number of entries there are.
  virtual uint32_t EnumEntries(RasEntryName* records, uint32_t* bufferBytes, uint32_t* entries) = 0;
};

class TelephonyDevices {
 public:
  virtual ~TelephonyDevices() = default;
  // Names of the line devices that can be used, in the service's device order.
  // Throws std::exception when the service cannot be started.
  virtual std::vector<std::string> LineDeviceNames() = 0;
};

enum class SpecialFolder { Desktop };

struct ShortcutSpec {
  std::string Description;  // the link's title
  std::string FileName;     // the target, unchanged
  std::string StartInDir;   // the target's folder part, or empty
  std::string LinkName;     // the link file's name without extension: a safe file name
  SpecialFolder Folder = SpecialFolder::Desktop;
};

class ShortcutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ShortcutMaker {
 public:
  virtual ~ShortcutMaker() = default;
  // Writes the link file LinkName in the special folder, pointing at FileName.
  // Throws ShortcutError when no file exists at FileName or no link can be made at all;
  // returns false when the link could not be written.
  virtual bool CreateShortcut(const ShortcutSpec& spec) = 0;
};

class System {
 public:
  virtual ~System() = default;
  // The process's whole command line: the program's path, then the arguments.
  virtual std::string CommandLine() = 0;
  // The current directory, without a trailing separator added; empty when it cannot be
  // found (the platform reports that where it can).
  virtual std::string CurrentDirectory() = 0;
  // "\" on Windows, "/" on Linux.
  virtual char PathSeparator() const = 0;
  // The characters after which a path's folder part ends ("\:" on Windows).
  virtual std::string FolderDelimiters() const = 0;
  virtual bool EraseFile(const std::string& path) = 0;
  // True when a file (not a folder) exists at path; false for an empty path.
  virtual bool FileExists(const std::string& path) = 0;
  // Creates the file, or empties an existing one, and writes bytes to it.
  virtual bool WriteNewFile(const std::string& path, const std::string& bytes) = 0;
  // Appends bytes to the file only if it exists already, sharing it with other writers
  // and readers; never creates a file or folder.
  virtual bool AppendToExisting(const std::string& path, const std::string& bytes) = 0;
  virtual void DefaultBeep() = 0;
  // The local time formatted with a strftime format, at most 79 bytes.
  virtual std::string FormatLocalTime(const char* format) = 0;
};

// Everything the form talks to; all borrowed for the form's life.
struct Platform {
  Application& app;
  StatusWindow& window;
  Dialer& dialer;
  RasPhoneBook& phoneBook;
  TelephonyDevices& tapi;
  ShortcutMaker& shortcut;
  System& system;
};

}  // namespace dialkeep
