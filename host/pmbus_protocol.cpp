#include "host/pmbus_protocol.h"

#include <json/value.h>

#include <cstring>

#include "host/frame_settings.h"

PMBusProtocol::PMBusProtocol() = default;
PMBusProtocol::~PMBusProtocol() = default;

// A value the frame layer cannot use (out of range, not a whole number) keeps
// the setting as it was; a tool refuses such a configuration before this.
int PMBusProtocol::InitSetting(const Json::Value& config) {
  if (!config.isObject()) return 1;
  unsigned v = 0;
  if (read_frame_setting(config, frame_setting("address"), v)) address_ = static_cast<uint8_t>(v);
  static constexpr const FrameSetting& FIRST = frame_setting("first_byte_timeout_ms");
  static constexpr const FrameSetting& BETWEEN = frame_setting("byte_timeout_ms");
  if (config.isMember(FIRST.key) || config.isMember(BETWEEN.key))
    set_timeouts(std::chrono::milliseconds(frame_setting_value(config, FIRST)),
                 std::chrono::milliseconds(frame_setting_value(config, BETWEEN)));
  static constexpr const FrameSetting& QUIET = frame_setting("quiet_gap_ms");
  // Without the key the gap follows the time-out between bytes.
  if (read_frame_setting(config, QUIET, v)) set_quiet_gap(std::chrono::milliseconds(v));
  return 1;
}

int PMBusProtocol::process_error() { return 0; }

int PMBusProtocol::write_pmbus_cmd(unsigned char cid1, unsigned char cid2) {
  return write_pmbus_cmd(cid1, cid2, nullptr, 0);
}

int PMBusProtocol::write_pmbus_cmd(unsigned char cid1, unsigned char cid2,
                                   const unsigned char* info, int len) {
  if (len < 0 || (len > 0 && info == nullptr)) return -1;
  // Framed on the stack: a command that goes straight out allocates nothing.
  char bytes[frame::MAX_FRAME_CHARS];
  const std::size_t n = frame::encode_to(bytes, protocol_ver_, address_, cid1, cid2, info,
                                         static_cast<std::size_t>(len));
  // One command on the line at a time: a newer one waits for the older answer.
  if (holds_line()) CheckTimeout();  // may send a queued command
  if (holds_line()) {
    if (queued_.size() == MAX_QUEUED) queued_.pop_front();
    queued_.push_back(Command{std::string(bytes, n), cid1});
    return 0;
  }
  send_now(bytes, n, cid1);
  return 1;
}

void PMBusProtocol::send_now(const char* bytes, std::size_t n, uint8_t cid1) {
  assembler_.reset();
  awaited_cid1_ = cid1;
  if (SendData(reinterpret_cast<const unsigned char*>(bytes), static_cast<unsigned>(n)) > 0) {
    begin_await();
    set_chars_missing(assembler_.chars_missing());
  }
}

void PMBusProtocol::send_next_queued() {
  if (queued_.empty()) return;
  const Command next = std::move(queued_.front());
  queued_.pop_front();
  send_now(next.bytes.data(), next.bytes.size(), next.cid1);
}

void PMBusProtocol::on_timeout() { send_next_queued(); }

void PMBusProtocol::on_port_lost() {
  queued_.clear();
  assembler_.reset();
}

void PMBusProtocol::reject(uint64_t& counter) {
  ++counter;
  process_error();
}

int PMBusProtocol::process(unsigned char* bytes, unsigned int len) {
  if (bytes == nullptr || len == 0) return 0;
  // The clock is read once per call, not per character: it cost more than the assembler.
  const SteadyClock::time_point arrived = clock().now();
  if (drop_late(arrived)) return static_cast<int>(len);
  for (unsigned i = 0; i < len; ++i) {
    note_byte(arrived);
    switch (assembler_.feed(bytes[i])) {
      case frame::Assembler::Event::none:
        break;
      case frame::Assembler::Event::noise:
        reject(counters_.noise);
        break;
      case frame::Assembler::Event::cut:
        reject(counters_.cut);
        break;
      case frame::Assembler::Event::overflow:
        reject(counters_.overflow);
        break;
      case frame::Assembler::Event::frame:
        handle_body(assembler_.body(), assembler_.size());
        break;
    }
  }
  set_chars_missing(assembler_.chars_missing());
  return static_cast<int>(len);
}

void PMBusProtocol::handle_body(const char* body, std::size_t n) {
  switch (frame::decode(body, n, scratch_)) {
    case frame::Verdict::ok:
      break;
    case frame::Verdict::length:
      return reject(counters_.length);
    case frame::Verdict::not_hex:
      return reject(counters_.not_hex);
    case frame::Verdict::lchksum:
      return reject(counters_.lchksum);
    case frame::Verdict::chksum:
      return reject(counters_.chksum);
  }
  if (scratch_[1] != address_) return reject(counters_.wrong_adr);
  if (!awaiting_answer()) return reject(counters_.unsolicited);
  if (scratch_[2] != awaited_cid1_) return reject(counters_.unexpected_cid1);

  end_await();
  ++counters_.answers_accepted;
  const uint8_t rtn = scratch_[3];
  ++counters_.rtn[rtn];
  if (!queued_.empty()) {
    // The answer to an older command: consumed, and the newer command goes out.
    ++counters_.superseded;
    send_next_queued();
    return;
  }
  const std::size_t lenid = scratch_[4] | static_cast<std::size_t>(scratch_[5]) << 8;
  // An error answer carries no INFO to decode.
  const std::size_t keep = rtn == 0 ? frame::DECODED_HEADER + lenid / 2 : frame::DECODED_HEADER;
  std::memcpy(frame_buf_, scratch_, keep);
  if (rtn != 0) frame_buf_[4] = frame_buf_[5] = 0;
  frame_ = frame_buf_;
  process_payload();
  if (link_down_reported_ && link_state_ != 0) {
    link_down_reported_ = false;
    if (auto c = controller()) c->link_changed(*this, true);
  }
}
