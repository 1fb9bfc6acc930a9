// The Linux program: the form over the terminal, the simulated dial-up service and the
// event loop. Ctrl-C is Stop; SIGTERM and SIGHUP close the window. Exit code 0 always.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "dialkeep/core/form.h"
#include "dialkeep/posix/event_loop.h"
#include "dialkeep/posix/posix_platform.h"
#include "dialkeep/posix/sim_dialer.h"
#include "dialkeep/posix/sim_service.h"

namespace {

// How long a second of the timer and of the simulated service lasts: 1000 ms unless
// DIALKEEP_SECOND_MS says otherwise (1 to 60000), so that tests run fast.
std::chrono::milliseconds Second() {
  if (const char* text = std::getenv("DIALKEEP_SECOND_MS")) {
    char* end = nullptr;
    const long ms = std::strtol(text, &end, 10);
    if (*text && !*end && ms >= 1 && ms <= 60000) return std::chrono::milliseconds(ms);
    std::fprintf(stderr, "dialkeep: DIALKEEP_SECOND_MS=%s is not 1 to 60000; using 1000\n", text);
  }
  return std::chrono::milliseconds(1000);
}

void Run(int argc, char** argv) {
  using namespace dialkeep;
  using namespace dialkeep::posix;
  const auto second = Second();
  EventLoop loop;
  PosixSystem system(JoinedCommandLine(argc, argv));
  // The password is kept in the copy above only, for the whole dial.
  HidePasswordInArguments(argc, argv);
  PosixApplication app(loop);
  TerminalWindow window;
  SimService service(SimConfigFolder());
  SimDialer dialer(loop, service, second);
  DesktopLinkMaker shortcut;

  app.SetTitle(kApplicationTitle);
  TfDialKeep form(Platform{app, window, dialer, service, service, shortcut, system});
  loop.OnSignals({SIGINT, SIGTERM, SIGHUP}, [&](int signal) {
    if (signal == SIGINT) {
      form.bStopClick();
    } else {
      loop.Quit();
    }
  });
  form.FormCreate();
  if (loop.Quitting()) return;
  loop.Every(second, [&] { form.TimerTimer(); });
  loop.Run();
}

}  // namespace

int main(int argc, char** argv) {
  // A closed terminal or pipe must not end the program with a signal: exit code 0 always.
  signal(SIGPIPE, SIG_IGN);
  try {
    Run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "dialkeep: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "dialkeep: unexpected error\n");
  }
  return 0;
}
