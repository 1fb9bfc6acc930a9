/*
 * Plays out a dial as a timetable of event-loop tasks. Dial looks up the entry, then schedules its
 * states and its outcome, and the tasks raise the events later, after Dial has returned. EndDial
 * clears the state of a dial without raising anything; Hangup adds the disconnected event. A
 * dropped line only sets a flag, which the repeating watch turns into a hang-up.
 */
#include "dialkeep/posix/sim_dialer.h"

#include <cstdio>

namespace dialkeep::posix {
namespace {

// The states a dial passes through on its way to connected.
constexpr int kDialStates[] = {0, 1, 2, 3, 4, 5, kRasStateAuthenticated};

}  // namespace

SimDialer::SimDialer(EventLoop& loop, SimService& service, std::chrono::milliseconds second)
    : loop_(loop), service_(service), second_(second) {}

SimDialer::~SimDialer() {
  // The tasks hold this, so none may stay in the loop after the dialer is gone.
  for (uint64_t id : scheduled_) loop_.Cancel(id);
  loop_.Cancel(watch_);
  // Without keep-alive the line goes down with the program; with it, it stays up.
  if (HangupOnDestroy) EndDial();
}

void SimDialer::Schedule(std::chrono::milliseconds delay, EventLoop::Task task) {
  // Ids stay listed after their tasks have run, so EndDial also cancels finished ones and, when
  // called from a task, the running one.
  scheduled_.push_back(loop_.After(delay, std::move(task)));
}

void SimDialer::EndDial() {
  for (uint64_t id : scheduled_) loop_.Cancel(id);
  scheduled_.clear();
  loop_.Cancel(watch_);
  watch_ = 0;
  // lineEntry_ is set only while this dialer has a line up, so ending a dial that never connected
  // leaves the service's list alone.
  if (!lineEntry_.empty()) service_.MarkConnected(lineEntry_, false);
  lineEntry_.clear();
  dialing_ = false;
  dropped_ = false;
}

void SimDialer::RaiseDisconnected() {
  if (events_) events_->dialerDisconnected();
}

int SimDialer::Dial() {
  Hangup();
  std::vector<SimEntry> book;
  int error = service_.ReadPhoneBook(&book);
  const SimEntry* entry = nullptr;
  for (const SimEntry& candidate : book) {
    if (candidate.name == EntryName) entry = &candidate;
  }
  if (error == 0 && !entry) error = kRasCannotFindEntry;
  if (error == 0 && !entry->problem.empty()) {
    std::fprintf(stderr, "dialkeep: phone-book entry %s: %s\n", EntryName.c_str(),
                 entry->problem.c_str());
    error = kRasCannotOpenPhonebook;
  }
  if (error != 0) {
    // The handler gets its disconnected event before the caller sees the error code.
    Hangup();
    return error;
  }

  dialing_ = true;
  // With a second of 1000 ms the seven states come at 250 to 1750 ms and the connection at 2000
  // ms.
  const auto step = second_ / 4;
  auto at = step;
  for (int state : kDialStates) {
    // Stopping at the first higher state relies on kDialStates being in ascending order.
    if (entry->outcome == SimEntry::Outcome::kFail && state > entry->failState) break;
    Schedule(at, [this, state] {
      if (events_) events_->dialerDialStatus(state);
    });
    at += step;
  }
  if (entry->outcome == SimEntry::Outcome::kFail) {
    const int failState = entry->failState;
    bool listed = false;
    for (int state : kDialStates) listed = listed || state == failState;
    if (!listed) {
      Schedule(at, [this, failState] {
        if (events_) events_->dialerDialStatus(failState);
      });
      at += step;
    }
    // The code is copied, as is the name below, because entry points into book, which ends with
    // this call.
    Schedule(at, [this, code = entry->errorCode] { OnError(code); });
  } else {
    Schedule(at, [this, name = entry->name] {
      // The line is recorded before the events are raised, so a handler that hangs up at once
      // takes it down again.
      lineEntry_ = name;
      service_.MarkConnected(name, true);
      OnConnected();
    });
    if (entry->outcome == SimEntry::Outcome::kDrop) {
      Schedule(at + second_ * entry->dropAfterSeconds, [this] {
        // The line goes down; the watch notices it within a second.
        if (!lineEntry_.empty()) service_.MarkConnected(lineEntry_, false);
        dropped_ = true;
      });
    }
  }
  watch_ = loop_.Every(second_, [this] { Watch(); });
  return 0;
}

void SimDialer::OnConnected() {
  if (!events_) return;
  events_->dialerDialStatus(kRasStateConnected);
  events_->dialerConnected();
}

void SimDialer::OnError(int error) {
  if (events_) events_->dialerDialError(error);
  // After the handler the dialer hangs up by itself, unless the handler already did.
  if (dialing_) {
    EndDial();
    RaiseDisconnected();
  }
}

void SimDialer::Watch() {
  if (dialing_ && dropped_) Hangup();
}

void SimDialer::Hangup() {
  EndDial();
  RaiseDisconnected();
}

std::string SimDialer::GetErrorText(int code) {
  const std::string words = RasErrorWords(code);
  return words.empty() ? "Unknown error" : words;
}

std::string SimDialer::GetStatusText(int state) {
  return RasStatusText(state);
}

}  // namespace dialkeep::posix
