// Ctrl-C and SIGTERM end a run cleanly: the handler only raises a flag that
// the run's loop reads, and interrupts the wait it is in. The other signals
// a user or a service manager may send never end a run silently: SIGHUP ends
// a run in a terminal (the terminal is gone) and is left to the service to
// act on; SIGUSR1 and SIGUSR2 only raise their flags. SIGPIPE is ignored by
// main(): a closed reader shows as a failed write, reported like any other.
#pragma once

#include <csignal>

// Non-zero once SIGINT or SIGTERM arrived (or SIGHUP, when it stops).
extern volatile std::sig_atomic_t g_stop;
// Non-zero once SIGHUP, SIGUSR1, SIGUSR2 arrived; whoever acts on one clears it.
extern volatile std::sig_atomic_t g_hangup;
extern volatile std::sig_atomic_t g_user1;
extern volatile std::sig_atomic_t g_user2;

// `hangup_stops`: SIGHUP ends the run like SIGTERM; otherwise it only
// raises g_hangup.
void catch_stop_signals(bool hangup_stops = true);
// Each handler also wakes this loop, whichever thread the signal reaches;
// null: none.
class LoopWake;
void wake_on_stop(const LoopWake* wake);
