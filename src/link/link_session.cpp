/*
 * Binds the link session to a thread with a thread_local pointer; an unbound thread uses the
 * process's session.
 */
#include "link/link_session.h"

#include "job/job.h"

namespace kaviro {

namespace {
thread_local LinkSession* boundSession = nullptr;
}  // namespace

LinkSession::LinkSession(const std::atomic<std::int32_t>* abort)
    : abort_(abort), ring_(&ownRing_) {}

LinkSession::LinkSession(const std::atomic<std::int32_t>* abort, HidRingState* ring)
    : abort_(abort), ring_(ring) {}

LinkReport LinkSession::Report() const {
  std::lock_guard lock(mutex_);
  return report_;
}

LinkSession& LinkSession::Process() {
  // Built on first use. It uses WriteJob.abort and the shared HidRing instead of a ring of its
  // own.
  static LinkSession process(&WriteJob.abort, &HidRing);
  return process;
}

LinkSession& CurrentLinkSession() { return boundSession ? *boundSession : LinkSession::Process(); }

// Remembers the earlier binding so the destructor can restore it; nested scopes must end in
// reverse order.
LinkSessionScope::LinkSessionScope(LinkSession& session) : previous_(boundSession) {
  boundSession = &session;
}

LinkSessionScope::~LinkSessionScope() { boundSession = previous_; }

}  // namespace kaviro
