/*
 * Times one command and its answer on a serial line. begin_await() starts the wait and note_byte()
 * moves the deadline; then either end_await() closes it or CheckTimeout() gives up and opens a
 * quiet gap, in which drop_late() discards stragglers. When the gap ends, on_timeout() lets a
 * subclass send its next command. awaiting_ and quiet_ carry this state. No timer runs here, so a
 * deadline takes effect only when a call checks it.
 */
#include "host/qmt_spdevice.h"

QMTSPDevice::QMTSPDevice() = default;
QMTSPDevice::~QMTSPDevice() = default;

void QMTSPDevice::Reset() {}

int QMTSPDevice::Init(std::weak_ptr<QMTController> controller, unsigned int data_id,
                      const Json::Value& config) {
  // The base takes the controller first, because OpenPort() asks for it. A port that does not open
  // leaves the result unchanged.
  const int result = QMTVDevice::Init(std::move(controller), data_id, config);
  OpenPort();
  return result;
}

const SteadyClock& QMTSPDevice::clock() const {
  if (auto c = controller()) return c->clock();
  return SystemSteadyClock::instance();
}

bool QMTSPDevice::RefreshStatus() {
  if (!port_open_) return false;
  if (holds_line()) CheckTimeout();
  // A time-out starts a quiet gap; its end may send a command that waited.
  if (holds_line()) return false;
  cycle_started_ = false;  // the next command sent starts a new cycle
  return true;
}

int QMTSPDevice::SendSP(int data_id, const unsigned char* data, unsigned int len, bool flag) {
  // A cycle runs from the first command after RefreshStatus() to the first data sent here, so it
  // may span several commands.
  if (cycle_started_) {
    const auto took = clock().now() - cycle_start_;
    counters_.last_cycle_ms =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    cycle_started_ = false;
  }
  return QMTVDevice::SendSP(data_id, data, len, flag);
}

int QMTSPDevice::process(unsigned char*, unsigned int) { return 0; }

bool QMTSPDevice::IsProcessing() { return awaiting_; }

bool QMTSPDevice::IsStalled() { return consecutive_timeouts_ >= LINK_DOWN_AFTER; }

int QMTSPDevice::SendData(const unsigned char* bytes, unsigned int len) {
  auto c = controller();
  // 0 tells the caller that nothing went out and there is no answer to await.
  if (!c || !port_open_) return 0;
  c->write(*this, bytes, len);
  ++counters_.frames_sent;
  return static_cast<int>(len);
}

// The line itself carries the parity; the bytes go out as given.
int QMTSPDevice::SendParityData(const unsigned char* bytes, unsigned int len, EnumParity) {
  return SendData(bytes, len);
}

bool QMTSPDevice::OpenPort() {
  if (auto c = controller()) port_open_ = c->open_port(*this);
  return port_open_;
}

void QMTSPDevice::ClosePort() {
  if (auto c = controller()) c->close_port(*this);
  port_open_ = false;
  awaiting_ = false;
  quiet_ = false;
}

void QMTSPDevice::port_lost() {
  port_open_ = false;
  awaiting_ = false;
  quiet_ = false;
  cycle_started_ = false;
  on_port_lost();
  // Time-outs while the port is back but the system still silent report nothing new.
  consecutive_timeouts_ = LINK_DOWN_AFTER;
  if (link_down_reported_) return;
  link_state_ = 0;
  link_down_reported_ = true;
  if (auto c = controller()) c->link_changed(*this, false);
}

void QMTSPDevice::port_back() { port_open_ = true; }

void QMTSPDevice::set_timeouts(std::chrono::milliseconds first_byte,
                               std::chrono::milliseconds between_bytes) {
  first_byte_timeout_ = first_byte;
  byte_timeout_ = between_bytes;
}

void QMTSPDevice::set_quiet_gap(std::chrono::milliseconds gap) {
  quiet_gap_set_ = true;
  quiet_gap_ = gap;
}

std::chrono::milliseconds QMTSPDevice::quiet_gap() const {
  return quiet_gap_set_ ? quiet_gap_ : byte_timeout_;
}

void QMTSPDevice::begin_await() {
  awaiting_ = true;
  byte_seen_ = false;
  chars_missing_ = 1;
  await_start_ = clock().now();
  // Later commands of the same cycle keep the first one's start.
  if (!cycle_started_) {
    cycle_started_ = true;
    cycle_start_ = await_start_;
  }
}

// Restarts the first-byte time-out from now; the cycle time still counts from begin_await().
void QMTSPDevice::command_written() {
  if (!awaiting_) return;
  byte_seen_ = false;
  await_start_ = clock().now();
}

void QMTSPDevice::note_byte(SteadyClock::time_point at) {
  if (!awaiting_) return;
  byte_seen_ = true;
  last_byte_ = at;
}

void QMTSPDevice::end_await() {
  awaiting_ = false;
  consecutive_timeouts_ = 0;
}

// Meaningful only during an await or a quiet gap; otherwise it is worked out from stale times.
SteadyClock::time_point QMTSPDevice::answer_deadline() const {
  if (quiet_) return quiet_since_ + quiet_gap();
  return byte_seen_ ? last_byte_ + byte_timeout_ : await_start_ + first_byte_timeout_;
}

bool QMTSPDevice::CheckTimeout() {
  if (quiet_) {
    if (clock().now() - quiet_since_ >= quiet_gap()) end_quiet();
    return false;
  }
  if (!awaiting_) return false;
  const auto now = clock().now();
  const auto due = byte_seen_ ? last_byte_ + byte_timeout_ : await_start_ + first_byte_timeout_;
  if (now < due) return false;
  awaiting_ = false;
  ++counters_.timeouts;
  ++consecutive_timeouts_;
  // Equality reports the link down once per run of time-outs, until end_await() sets the count
  // back to 0.
  if (consecutive_timeouts_ == LINK_DOWN_AFTER) {
    link_state_ = 0;
    link_down_reported_ = true;
    if (auto c = controller()) c->link_changed(*this, false);
  }
  // Nothing arrived since `due`: bytes read meanwhile would have moved it.
  begin_quiet(due);
  // The gap counts from `due`, not from this call: with `due` at 1000 ms and a gap of 50 ms, a
  // check at 1030 leaves it running, one at 1060 ends it at once.
  if (quiet_ && now - quiet_since_ >= quiet_gap()) end_quiet();
  return true;
}

void QMTSPDevice::begin_quiet(SteadyClock::time_point from) {
  // Without a gap the next command may go out at once, from inside CheckTimeout().
  if (quiet_gap().count() <= 0) {
    on_timeout();
    return;
  }
  quiet_ = true;
  late_seen_ = false;
  quiet_since_ = from;
}

void QMTSPDevice::end_quiet() {
  // Cleared before on_timeout(), which may send a command and begin a new await.
  quiet_ = false;
  on_timeout();
}

bool QMTSPDevice::drop_late(SteadyClock::time_point at) {
  if (!quiet_) return false;
  // The gap was over before these bytes came: end it as CheckTimeout() would and let the caller
  // process them.
  if (at - quiet_since_ >= quiet_gap()) {
    end_quiet();
    return false;
  }
  quiet_since_ = at;  // the gap counts from the last late byte
  if (!late_seen_) {
    late_seen_ = true;
    ++counters_.late;
  }
  return true;
}

void QMTSPDevice::on_timeout() {}

void QMTSPDevice::on_port_lost() {}
