#include "host/qmt_spdevice.h"

QMTSPDevice::QMTSPDevice() = default;
QMTSPDevice::~QMTSPDevice() = default;

void QMTSPDevice::Reset() {}

int QMTSPDevice::Init(std::weak_ptr<QMTController> controller, unsigned int data_id,
                      const Json::Value& config) {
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
  if (awaiting_ && !CheckTimeout()) return false;
  // The time-out may have sent a command that waited: its answer is due now.
  if (awaiting_) return false;
  cycle_started_ = false;  // the next command sent starts a new cycle
  return true;
}

int QMTSPDevice::SendSP(int data_id, const unsigned char* data, unsigned int len, bool flag) {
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
}

void QMTSPDevice::set_timeouts(std::chrono::milliseconds first_byte,
                               std::chrono::milliseconds between_bytes) {
  first_byte_timeout_ = first_byte;
  byte_timeout_ = between_bytes;
}

void QMTSPDevice::begin_await() {
  awaiting_ = true;
  byte_seen_ = false;
  chars_missing_ = 1;
  await_start_ = clock().now();
  if (!cycle_started_) {
    cycle_started_ = true;
    cycle_start_ = await_start_;
  }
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

SteadyClock::time_point QMTSPDevice::answer_deadline() const {
  return byte_seen_ ? last_byte_ + byte_timeout_ : await_start_ + first_byte_timeout_;
}

bool QMTSPDevice::CheckTimeout() {
  if (!awaiting_) return false;
  const auto now = clock().now();
  const bool late =
      byte_seen_ ? now - last_byte_ >= byte_timeout_ : now - await_start_ >= first_byte_timeout_;
  if (!late) return false;
  awaiting_ = false;
  ++counters_.timeouts;
  ++consecutive_timeouts_;
  if (consecutive_timeouts_ == LINK_DOWN_AFTER) {
    link_state_ = 0;
    link_down_reported_ = true;
    if (auto c = controller()) c->link_changed(*this, false);
  }
  on_timeout();
  return true;
}

void QMTSPDevice::on_timeout() {}
