// Dial mode: the dial command, the events of a dial and the trigger files.
#include <gtest/gtest.h>

#include "fakes.h"

namespace dialkeep::testing {
namespace {

using Lines = std::vector<std::string>;

// Full paths as the program forms them from its work folder. The fake file system is keyed by the
// whole path, so a trigger built differently would not be found here.
const char kConnected[] = "C:\\Work\\rascnctd.trg";
const char kHangup[] = "C:\\Work\\rashangup.trg";

TEST(DialCommand, FieldsAndKeepAlive) {
  struct Case {
    const char* args;
    const char *entry, *user, *password, *phone;
    bool keepAlive;
  };
  // Double quotes are dropped wherever they stand, so Off"ice gives Office and the quote after
  // True does no harm. Fields left out come back empty, and those after the fifth are ignored.
  // Spaces are kept: in the last row the fifth field is "True " with its space, which is not True,
  // so keep-alive stays off. Case counts too.
  const Case cases[] = {
      {"  |Office|alice|secret|555|True", "Office", "alice", "secret", "555", true},
      {" \" |Office|alice|secret|555|True\"", "Office", "alice", "secret", "555", true},
      {"  |Office|alice", "Office", "alice", "", "", false},
      {"  |Office|alice|secret|555|true", "Office", "alice", "secret", "555", false},
      {"  |Office|alice|secret|555|TRUE", "Office", "alice", "secret", "555", false},
      {"  |Office|alice|secret|555|True|more|fields", "Office", "alice", "secret", "555", true},
      {"  |Off\"ice|\"al ice\"|se\"cret||True", "Office", "al ice", "secret", "", true},
      {" x |a|b | c|d |True ", "a", "b ", " c", "d ", false},
  };
  for (const Case& c : cases) {
    Harness h;
    h.Start(c.args);
    EXPECT_EQ(h.dialer.EntryName, c.entry) << c.args;
    EXPECT_EQ(h.dialer.UserName, c.user) << c.args;
    EXPECT_EQ(h.dialer.passwordAtDial, c.password) << c.args;
    EXPECT_EQ(h.dialer.PhoneNumber, c.phone) << c.args;
    // Keep-alive is stored inverted in two places, the form and the dialer, and the two must
    // agree.
    EXPECT_EQ(h.form.HangupOnExit(), !c.keepAlive) << c.args;
    EXPECT_EQ(h.dialer.HangupOnDestroy, !c.keepAlive) << c.args;
    const Lines messages = h.DialMessages();
    // An assertion, because the second message is indexed next.
    ASSERT_EQ(messages.size(), 2u) << c.args;
    EXPECT_EQ(messages[1], std::string("Dialing: ") + c.entry + " @ " + c.phone +
                               ", Login: " + c.user + (c.keepAlive ? " [KeepAlive]" : ""));
  }
}

TEST(DialCommand, ExampleOfTheEcho) {
  Harness h;
  h.Start("  |Office|alice|secret|555|True");
  // The echo keeps the password's place between its bars but not its text, hence the two bars
  // after alice. The program name and the arguments' own leading space stay as given.
  EXPECT_EQ(h.DialMessages(), (Lines{"C:\\Apps\\dialkeep.exe  |Office|alice||555|True",
                                     "Dialing: Office @ 555, Login: alice [KeepAlive]"}));
  EXPECT_EQ(h.window.messages, h.DialMessages());
}

// A field list begins at a space followed directly by a bar, which these arguments lack. The echo
// then keeps the text up to the first bar and after it only the bars: three went in, three come
// out, and alice, secret and 555 are gone.
TEST(DialCommand, NoFieldListBeepsAndEndsWithoutDialing) {
  Harness h;
  h.Start(" Office|alice|secret|555");
  EXPECT_EQ(h.system.beeps, 1);
  EXPECT_EQ(h.app.terminations, 1);
  EXPECT_TRUE(h.dialer.calls.empty());
  EXPECT_EQ(h.DialMessages(), Lines{"C:\\Apps\\dialkeep.exe Office|||"});
}

// Besides plain fields, the rows cover quotes inside the password and passwords holding " -s " or
// " -f ", which look like the switches of the other modes.
TEST(DialCommand, ThePasswordIsNeverLoggedOrShown) {
  const char* lines[] = {
      "  |Office|alice|secret|555|True",
      " \"|Office|alice|secret|555\"",  // the raw line holds no " |"
      " \" |Office|alice|sec\"ret|555\"",
      " Office|alice|secret|555",  // no field list: nothing is dialled
      "  |Office|alice|secret",           "  |Office|alice|x -s secret|555",
      "  |Office|alice|x -f secret|555",
  };
  for (const char* args : lines) {
    Harness h;
    // A failing dial puts the error message into the searched output as well.
    h.dialer.dialResult = 623;
    h.Start(args);
    const std::string output = h.AllOutput();
    EXPECT_EQ(output.find("secret"), std::string::npos) << args << "\n" << output;
    // The shorter search is needed for the row with sec"ret: an echo of the raw text would hold
    // sec there but not secret.
    EXPECT_EQ(output.find("sec"), std::string::npos) << args << "\n" << output;
  }
}

// A hang-up trigger left by an earlier run would end the new dial at the first timer tick, so the
// start has to delete it before the timer looks.
TEST(DialCommand, StaleTriggersAreDeletedAndCauseNoHangup) {
  Harness h;
  h.system.files[kConnected] = "connected";
  h.system.files[kHangup] = "";
  h.Start("  |Office|alice|pw|555");
  EXPECT_FALSE(h.system.files.count(kConnected));
  EXPECT_FALSE(h.system.files.count(kHangup));
  h.form.TimerTimer();
  EXPECT_EQ(h.dialer.calls, Lines{"Dial"});
}

// The road of one dial: the start's own disconnect is swallowed, statuses are logged,
// the connected trigger is written, the hang-up trigger leads to the end.
TEST(DialEvents, ConnectThenHangupTrigger) {
  Harness h;
  // The new text, "connected", is nine bytes long. Any tail of this longer text left behind would
  // fail the exact comparison below.
  h.system.files[kConnected] = "old content, longer than nine bytes";
  h.Start("  |Office|alice|pw|555");
  EXPECT_EQ(h.app.terminations, 0);
  EXPECT_FALSE(h.form.QuitOnDisconnect());
  // Of these statuses only 2 and 5 have a text of their own; 0, 14 and 8192 are logged by number.
  for (int status : {0, 2, 5, 14, 8192}) h.form.dialerDialStatus(status);
  h.form.dialerConnected();
  EXPECT_EQ(h.system.files.at(kConnected), "connected");
  EXPECT_TRUE(h.form.QuitOnDisconnect());
  h.form.TimerTimer();  // no trigger yet
  EXPECT_EQ(h.dialer.calls, Lines{"Dial"});
  h.system.files[kHangup] = "anything";
  // The test does not raise the disconnect itself: the hang-up brings it about, and since the dial
  // had connected it is logged and ends the program once.
  h.form.TimerTimer();
  EXPECT_FALSE(h.system.files.count(kHangup));
  EXPECT_EQ(h.dialer.calls, (Lines{"Dial", "Hangup"}));
  EXPECT_EQ(h.app.terminations, 1);
  const Lines messages = h.DialMessages();
  EXPECT_EQ(
      Lines(messages.begin() + 2, messages.end()),
      (Lines{"status 0", "Connecting...", "Authenticating...", "status 14", "status 8192",
             "Logon Complete, Saving: C:\\Work\\rascnctd.trg", "Hanging up...", "Disconnected."}));
  // The connected trigger stays once the connection has ended.
  EXPECT_EQ(h.system.files.at(kConnected), "connected");
}

// No connection was made, so a disconnect would normally be swallowed. Once Stop has asked for the
// hang-up it must count, or the program would stay open.
TEST(DialEvents, StopWhileDialing) {
  Harness h;
  h.Start("  |Office|alice|pw|555");
  h.form.dialerDialStatus(2);
  h.form.bStopClick();
  EXPECT_EQ(h.dialer.calls, (Lines{"Dial", "Hangup"}));
  EXPECT_EQ(h.app.terminations, 1);
  const Lines messages = h.DialMessages();
  EXPECT_EQ(Lines(messages.end() - 2, messages.end()), (Lines{"Hanging up...", "Disconnected."}));
  EXPECT_EQ(h.window.messages.back(), "Disconnected.");
}

TEST(DialEvents, DisconnectsBeforeConnectingAreSwallowed) {
  Harness h;
  h.Start("  |Office|alice|pw|555");
  h.form.dialerDisconnected();
  h.form.dialerDisconnected();
  EXPECT_EQ(h.app.terminations, 0);
  EXPECT_EQ(h.DialMessages().size(), 2u);
}

// The error is the last message, without "Disconnected." after it: the dial never connected, so
// the disconnect from the hang-up goes unlogged and the error itself ends the program.
TEST(DialEvents, ErrorLogsHangsUpAndEnds) {
  Harness h;
  h.Start("  |Office|alice|pw|555");
  h.form.dialerDialStatus(2);
  h.form.dialerDialError(691);
  EXPECT_EQ(h.dialer.calls, (Lines{"Dial", "Hangup"}));
  EXPECT_EQ(h.app.terminations, 1);
  EXPECT_EQ(h.DialMessages().back(), "Error: error text 691 (691)");
  EXPECT_FALSE(h.system.files.count(kConnected));
}

// dialerConnected has already made disconnects count, so here the error's hang-up also logs
// "Disconnected.". Both the error and the disconnect may ask for the end, so the count is only
// bounded from below.
TEST(DialEvents, ErrorAfterAHangupWasAskedForEndsWithDisconnected) {
  Harness h;
  h.Start("  |Office|alice|pw|555");
  h.form.dialerConnected();
  h.form.dialerDialError(629);
  const Lines messages = h.DialMessages();
  EXPECT_EQ(Lines(messages.end() - 2, messages.end()),
            (Lines{"Error: error text 629 (629)", "Disconnected."}));
  EXPECT_GE(h.app.terminations, 1);
}

TEST(DialEvents, ADropEndsTheProgram) {
  Harness h;
  h.Start("  |Office|alice|pw|555");
  h.form.dialerConnected();
  h.form.dialerDisconnected();
  EXPECT_EQ(h.DialMessages().back(), "Disconnected.");
  EXPECT_EQ(h.app.terminations, 1);
  // The line is already gone, so no Hangup call may follow.
  EXPECT_EQ(h.dialer.calls, Lines{"Dial"});
}

// A failure code returned by Dial takes the same road as an error event: message, hang-up, end.
TEST(DialEvents, ADialThatCannotStartIsReportedAsAnError) {
  Harness h;
  h.dialer.dialResult = 623;
  h.Start("  |Nowhere|alice|pw|555");
  EXPECT_EQ(h.DialMessages().back(), "Error: error text 623 (623)");
  EXPECT_EQ(h.dialer.calls, (Lines{"Dial", "Hangup"}));
  EXPECT_EQ(h.app.terminations, 1);
}

// The trigger only informs others. Failing to write it must neither end the program nor stop a
// later disconnect from counting.
TEST(DialEvents, AnUnwritableConnectedTriggerChangesNothing) {
  Harness h;
  h.system.unwritable.insert(kConnected);
  h.Start("  |Office|alice|pw|555");
  h.form.dialerConnected();
  EXPECT_FALSE(h.system.files.count(kConnected));
  EXPECT_TRUE(h.form.QuitOnDisconnect());
  EXPECT_EQ(h.app.terminations, 0);
}

// These modes have no dial to end. The planted files are ones that a trigger path lacking its
// folder could hit. The terminations are compared before and after the tick because the start may
// already have asked for the end.
TEST(DialEvents, TheTimerFindsNothingInListAndLinkMode) {
  for (const char* args : {"", " -s C:\\Apps\\vexmail.exe"}) {
    Harness h;
    h.system.files["rashangup.trg"] = "";
    h.system.files[""] = "";
    h.Start(args);
    const int terminations = h.app.terminations;
    h.form.TimerTimer();
    EXPECT_TRUE(h.dialer.calls.empty()) << args;
    EXPECT_EQ(h.app.terminations, terminations);
  }
}

}  // namespace
}  // namespace dialkeep::testing
