#include "tools/common/stop_signal.h"

#include <atomic>

#include "host/loop_wake.h"

volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_hangup = 0;
volatile std::sig_atomic_t g_user1 = 0;
volatile std::sig_atomic_t g_user2 = 0;

namespace {

std::atomic<const LoopWake*> g_wake{nullptr};

// Every handler wakes the loop, so the flag it raises is acted on at once.
void wake_loop() {
  if (const LoopWake* w = g_wake.load()) w->notify();
}

extern "C" void on_stop_signal(int) {
  g_stop = 1;
  wake_loop();
}
extern "C" void on_hangup(int) {
  g_hangup = 1;
  wake_loop();
}
extern "C" void on_user1(int) {
  g_user1 = 1;
  wake_loop();
}
extern "C" void on_user2(int) {
  g_user2 = 1;
  wake_loop();
}

void handle(int signal, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: the wait for bytes ends at once
  sigaction(signal, &sa, nullptr);
}

}  // namespace

void wake_on_stop(const LoopWake* wake) { g_wake.store(wake); }

void catch_stop_signals(bool hangup_stops) {
  handle(SIGINT, on_stop_signal);
  handle(SIGTERM, on_stop_signal);
  handle(SIGHUP, hangup_stops ? on_stop_signal : on_hangup);
  handle(SIGUSR1, on_user1);
  handle(SIGUSR2, on_user2);
}
