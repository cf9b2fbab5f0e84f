// Ctrl-C and SIGTERM end a run cleanly: the handler only raises a flag that
// the run's loop reads, and interrupts the wait it is in.
#pragma once

#include <csignal>

// Non-zero once SIGINT or SIGTERM arrived.
extern volatile std::sig_atomic_t g_stop;

void catch_stop_signals();
