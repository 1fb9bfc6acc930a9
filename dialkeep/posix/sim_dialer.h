// The Linux program's dialer: dials the simulated service's phone-book entries and
// raises the dialer's events through the event loop, as the real one does through
// the message loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "dialkeep/core/platform.h"
#include "dialkeep/posix/event_loop.h"
#include "dialkeep/posix/sim_service.h"

namespace dialkeep::posix {

class SimDialer final : public Dialer {
 public:
  // second: how long the service's second lasts; each state of a dial takes a quarter.
  SimDialer(EventLoop& loop, SimService& service, std::chrono::milliseconds second);
  ~SimDialer() override;

  void SetEvents(DialerEvents* events) override { events_ = events; }
  int Dial() override;
  void Hangup() override;
  std::string GetErrorText(int code) override;
  std::string GetStatusText(int state) override;

 private:
  // Cancels what the dial has scheduled and takes the line down; raises nothing.
  void EndDial();
  void RaiseDisconnected();
  void Schedule(std::chrono::milliseconds delay, EventLoop::Task task);
  void OnError(int error);
  void OnConnected();
  // The once-a-second check of a started dial: a dropped line is hung up.
  void Watch();

  EventLoop& loop_;
  SimService& service_;
  std::chrono::milliseconds second_;
  DialerEvents* events_ = nullptr;
  std::vector<uint64_t> scheduled_;
  uint64_t watch_ = 0;
  bool dialing_ = false;   // a dial has started and not ended
  std::string lineEntry_;  // the entry whose line is up, or empty
  bool dropped_ = false;
};

}  // namespace dialkeep::posix
