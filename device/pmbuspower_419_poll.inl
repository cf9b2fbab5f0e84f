// pmbuspower_419's poll cycle: RefreshStatus and process_payload. The plan
// (which command follows which answer) is protocol/poll_plan; this is the
// glue that sends, decodes and completes.
#pragma once

#include <boost/date_time/posix_time/posix_time.hpp>

#include "protocol/answer_dispatch.h"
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
  const poll::Command awaited = poll::command_for(this->cmd_state_, this->protocol_ver_);
  protocol::AnswerSettings settings{no_dc_number_, dc_i_adjust_};
  const protocol::AnswerRead read = protocol::read_answer(this->data_, awaited.cid1, awaited.cid2,
                                                          info, settings, decode_context());
  no_dc_number_ = settings.dc_layout;
  // A refused AC answer stops the cycle here; the next RefreshStatus starts over.
  if (this->cmd_state_ == poll::AC_ANALOG && read.first == -1) return 1;
  if (this->cmd_state_ == poll::RECT_ANALOG) rect_dataflag_ = info.dataflag();
  const poll::Progress progress{!this->data_valid_ || ask_all_, has_dc_, rect_dataflag_};
  const int32_t next = poll::next_state(this->cmd_state_, progress, info.dataflag());
  if (next == poll::COMPLETE) return pmbuspower_poll::complete(*this);
  return pmbuspower_poll::send(*this, next);
}
