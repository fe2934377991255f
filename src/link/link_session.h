// What the link keeps for the one write it serves: the abort flag it
// honours while it waits, the report of what went wrong, and the USB HID
// receive ring. A write binds its session to the thread that runs it for as
// long as it runs; the link's operations, called deep inside the procedure,
// find it there. Without a binding they use the process's session, which is
// the dialog's: WriteJob.abort, HidRing and one report.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "link/hid.h"
#include "link/link_report.h"
#include "link/link_trace.h"

namespace kaviro {

class LinkSession {
 public:
  // abort is the write's flag; the session keeps a ring of its own.
  explicit LinkSession(const std::atomic<std::int32_t>* abort);
  LinkSession(const LinkSession&) = delete;
  LinkSession& operator=(const LinkSession&) = delete;

  bool AbortRequested() const { return abort_ && abort_->load() == 1; }
  HidRingState& Ring() { return *ring_; }

  // The report, read and changed under the session's lock: the worker
  // writes it while a front end may read it.
  LinkReport Report() const;
  template <typename Change>
  void ChangeReport(Change change) {
    std::lock_guard lock(mutex_);
    change(report_);
  }

  // Where the link records every transfer; null: nowhere.
  void SetTrace(LinkTrace* trace) { trace_ = trace; }
  LinkTrace* Trace() const { return trace_; }

  // The process's session (the dialog's).
  static LinkSession& Process();

 private:
  LinkSession(const std::atomic<std::int32_t>* abort, HidRingState* ring);

  const std::atomic<std::int32_t>* abort_;
  HidRingState ownRing_;
  HidRingState* ring_;
  LinkTrace* trace_ = nullptr;
  mutable std::mutex mutex_;
  LinkReport report_;
};

// The session bound to this thread, or the process's.
LinkSession& CurrentLinkSession();

// Binds a session to this thread until the end of the scope; scopes nest.
class LinkSessionScope {
 public:
  explicit LinkSessionScope(LinkSession& session);
  ~LinkSessionScope();
  LinkSessionScope(const LinkSessionScope&) = delete;
  LinkSessionScope& operator=(const LinkSessionScope&) = delete;

 private:
  LinkSession* previous_;
};

}  // namespace kaviro
