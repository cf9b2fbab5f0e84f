// pmbuspower_419's poll cycle: RefreshStatus and process_payload. The plan
// (which command follows which answer) is protocol/poll_plan; this is the
// glue that sends, decodes and completes.
#pragma once

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstdio>

#include "protocol/poll_plan.h"

namespace pmbuspower_poll {

// sp_state_ while the start guard holds a new cycle back.
constexpr int32_t SP_STATE_GUARDED = 10;

// A new cycle waits 2 seconds after the last completion. A clock set back
// behind that completion gives a negative difference and does not stop polling.
inline bool too_soon(const boost::posix_time::ptime& last_round) {
  if (last_round.is_special()) return false;  // no cycle has completed yet
  const auto since = (boost::posix_time::second_clock::local_time() - last_round).total_seconds();
  return since == 0 || since == 1;
}

template <class Device>
int send(Device& d, int32_t state) {
  const poll::Command c = poll::command_for(state, d.protocol_ver_);
  d.cmd_state_ = state;
  const unsigned char group = d.cmd_group_;
  if (c.with_group)
    d.write_pmbus_cmd(c.cid1, c.cid2, &group, 1);
  else
    d.write_pmbus_cmd(c.cid1, c.cid2);
  return 1;
}

template <class Device>
int complete(Device& d) {
  d.cycle_open_ = false;
  d.ask_all_ = false;
  d.RoundDone();
  d.cmd_state_ = poll::IDLE;
  d.Reset();
  return 0;
}

template <class Device>
using ScreenParser = int (Device::*)(const unsigned char*, int);

// The second screen starts where the first one ended; a first screen that
// failed leaves no such position, so the second keeps its values.
template <class Device>
void decode_screens(Device& d, const poll::DcScreens& s, ScreenParser<Device> first,
                    ScreenParser<Device> second) {
  const int used = (d.*first)(s.first.bytes, s.first.n);
  if (s.count < 2 || used < 0) return;
  const poll::Info rest = s.first.from(used);
  (d.*second)(rest.bytes, rest.n);
}

template <class Device>
void dc_analog(Device& d, const poll::Info& info) {
  if (info.n >= 2)
    std::printf("pmbuspower_419 PMBUSPOWER_42_41 dc_number:%u\n",
                static_cast<unsigned>(info.bytes[1]));
  if (d.no_dc_number_ == poll::DC_LAYOUT_UNKNOWN) d.no_dc_number_ = poll::detect_dc_layout(info);
  decode_screens(d, poll::dc_screens(info, d.no_dc_number_), &Device::parse42_41,
                 &Device::parse42_41_2);
}

template <class Device>
void dc_alarms(Device& d, const poll::Info& info) {
  const poll::DcScreens s = poll::dc_screens(info, d.no_dc_number_);
  if (s.has_count) std::printf("pmbuspower_419 PMBUSPOWER_42_44 dc_number:%u\n", s.count);
  decode_screens(d, s, &Device::parse42_44, &Device::parse42_44_2);
}

}  // namespace pmbuspower_poll

template <class Data, int DataId>
bool pmbuspower_419<Data, DataId>::RefreshStatus() {
  if (!QMTSPDevice::RefreshStatus()) return false;
  if (pmbuspower_poll::too_soon(this->last_round_time_)) {
    this->sp_state_ = pmbuspower_poll::SP_STATE_GUARDED;
    return false;
  }
  if (cycle_open_) ask_all_ = true;
  cycle_open_ = true;
  pmbuspower_poll::send(*this, poll::first_state(has_ac_));
  return true;
}

template <class Data, int DataId>
int pmbuspower_419<Data, DataId>::process_payload() {
  if (!poll::is_poll_state(this->cmd_state_)) {
    ctrl_result_ = 1;  // no poll answer awaited: this answers a control command
    return 0;
  }
  const poll::Info info = poll::answer_info(this->frame_);
  const poll::Info after_flag = info.from(1);
  switch (this->cmd_state_) {
    case poll::AC_ANALOG:
      // A refused AC answer stops the cycle here; the next RefreshStatus starts over.
      if (parse40_41(after_flag.bytes, after_flag.n) == -1) return 1;
      break;
    case poll::AC_SWITCH:
      parse40_43(after_flag.bytes, after_flag.n);
      break;
    case poll::AC_ALARM:
      parse40_44(after_flag.bytes, after_flag.n);
      break;
    case poll::RECT_ANALOG: {
      rect_dataflag_ = info.dataflag();
      const int used = parse41_41(info.bytes, info.n);
      std::printf("41_43 %d vs %d\n", info.n, used);
      break;
    }
    case poll::RECT_SWITCH:
      parse41_43(info.bytes, info.n);
      break;
    case poll::RECT_ALARM:
      parse41_44(info.bytes, info.n);
      break;
    case poll::DC_ANALOG:
      pmbuspower_poll::dc_analog(*this, info);
      break;
    default:
      pmbuspower_poll::dc_alarms(*this, info);
      break;
  }
  const poll::Progress progress{!this->data_valid_ || ask_all_, has_dc_, rect_dataflag_};
  const int32_t next = poll::next_state(this->cmd_state_, progress, info.dataflag());
  if (next == poll::COMPLETE) return pmbuspower_poll::complete(*this);
  return pmbuspower_poll::send(*this, next);
}
