#pragma once
// State reports to a service manager that asked for them through NOTIFY_SOCKET
// (READY, RELOADING, STOPPING). Without that variable every call does nothing,
// so a daemon started by hand behaves exactly as before.
namespace vexa::service {

// The control service listens, or has been found unable to start: either way
// the daemon will not wait for it any longer.
void controlServiceSettled();
// An engine pass has started packet filtering (first start, restart or reload).
void filteringStarted();
// A reload was asked for: the daemon is not ready again until the next pass runs.
void reloadRequested();
// The stop sequence has begun.
void stopping();

// Forgets what was reported (tests run several engines in one process).
void resetForTests();

}  // namespace vexa::service
