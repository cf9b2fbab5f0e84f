/*
 * Gives devices their base behaviour: set-up, publishing a finished record, saving history and
 * judging values against thresholds. The threshold checks all end in CheckThresholdBool, which
 * hands the controller the raw report and then the event, if any, that the alarm tracker makes of
 * it. The controller is locked anew for each operation, so once it is gone the calls still return
 * but deliver nothing.
 */
#include "host/qmt_vdevice.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "host/host_settings.h"

QMTVDevice::QMTVDevice() = default;
QMTVDevice::~QMTVDevice() = default;

int QMTVDevice::DeviceIoControl(int, const void*, int, void*, int, int& outLen) {
  // The nonzero result makes Runtime::start_job mark the command refused, and the zero length
  // keeps check_job from taking it for an answer.
  outLen = 0;
  return -1;
}

void QMTVDevice::Reset() {}

int QMTVDevice::InitV(QMTVDevice*, unsigned int data_id, const Json::Value& config) {
  // The parent is not used and controller_ stays as it was, so a device set up only this way
  // publishes nothing.
  data_id_ = data_id;
  apply_thresholds(config);
  return InitSetting(config);
}

int QMTVDevice::Init(std::weak_ptr<QMTController> controller, unsigned int data_id,
                     const Json::Value& config) {
  controller_ = std::move(controller);
  data_id_ = data_id;
  apply_thresholds(config);
  return InitSetting(config);
}

// Before InitSetting: the device's settings (and their summary lines) already
// see the configured levels and values. A wrong "thresholds" member throws
// before anything is read or sent.
void QMTVDevice::apply_thresholds(const Json::Value& config) {
  for (const auto& [key, t] : read_thresholds(config)) {
    // Entries are added or overwritten by signal name; a signal missing from a later configuration
    // keeps its earlier level and limit.
    threshold_levels_[key] = t.level;
    threshold_values_[key] = t.value;
  }
}

int QMTVDevice::InitSetting(const Json::Value&) { return 1; }

bool QMTVDevice::IsSupportDevice(const std::string& device_type) const {
  return device_type == DeviceType();
}

std::shared_ptr<QMTVDevice> QMTVDevice::GetChildVDevice(unsigned int) { return {}; }

std::vector<std::shared_ptr<QMTVDevice>> QMTVDevice::GetAllChildVDevices() { return {}; }

int QMTVDevice::SendSP(int data_id, const unsigned char* data, unsigned int len, bool flag) {
  // Counted before the controller is looked up, so the counter follows finished cycles and not
  // deliveries.
  ++counters_.completed_cycles;
  if (auto c = controller()) {
    c->publish(*this, data_id, data, len, flag);
    return 1;
  }
  return 0;
}

int QMTVDevice::SendDelayData(int) { return 0; }
int QMTVDevice::SendDoData(int, char) { return 0; }
int QMTVDevice::ReadDi(int) { return 0; }
float QMTVDevice::ReadAi(int) { return 0.0f; }

float QMTVDevice::Get_SP_Value(unsigned int index, const std::string& key) {
  return Get_Value(index, key);
}

// Reports a value when it is new or has moved by more than half a percent.
bool QMTVDevice::CheckAOReport(const std::string& signal, float value) {
  auto it = reported_values_.find(signal);
  if (it != reported_values_.end()) {
    const float old = it->second;
    // The comparison is with the last reported value, so slow drift adds up: after 100, a 100.4 is
    // held back but a following 100.6 is reported. From 0 the band has no width and any change is
    // reported.
    if (std::fabs(value - old) <= std::fabs(old) * 0.005f) return false;
    it->second = value;
    return true;
  }
  reported_values_.emplace(signal, value);
  return true;
}

// The host's own threshold for a signal: level and upper limit configured
// under the signal's name; true while the value is above the limit.
bool QMTVDevice::CheckThreshold(const std::string& signal, const std::string& text,
                                const float& value, int level) {
  auto lv = threshold_levels_.find(signal);
  auto th = threshold_values_.find(signal);
  // A level of 0 switches the check off just as a missing entry does, and then no report is made
  // at all.
  if (lv == threshold_levels_.end() || lv->second == 0 || th == threshold_values_.end())
    return false;
  std::ostringstream os;
  os << value;
  const bool over = value > th->second;
  CheckThresholdBool(lv->second, signal, signal, os.str(), text.empty() ? signal : text, over,
                     static_cast<unsigned short>(level));
  return over;
}

bool QMTVDevice::CheckThresholdBool(int level, const std::string& id1, const std::string& id2,
                                    const std::string& value_text, const std::string& alarm_text,
                                    bool condition, unsigned short number) {
  const AlarmReport report{level, id1, id2, value_text, alarm_text, condition, number};
  auto c = controller();
  if (c) c->alarm_reported(*this, report);
  AlarmEvent event;
  // The tracker is called first in the condition, so its state advances even without a controller;
  // swapping the operands would lose those updates.
  if (alarms_.update(report, event) && c) c->alarm_event(*this, event);
  return condition;
}

bool QMTVDevice::DoBatchCheckThreshold(const std::vector<rule_value>& rules) {
  bool any = false;
  for (const auto& r : rules) {
    // An op other than "<" is taken as ">", and a value equal to its threshold meets neither.
    const bool cond = r.op == "<" ? r.value < r.threshold : r.value > r.threshold;
    std::ostringstream os;
    os << r.value;
    CheckThresholdBool(r.level, r.alarm_id, r.signal_name, os.str(), r.alarm_text, cond, 1);
    any = any || cond;
  }
  return any;
}

int QMTVDevice::SaveDeviceHistory(const unsigned char* data, unsigned int len) {
  if (auto c = controller()) {
    // The runtime's controller files this under the data id last published, so SendSP has to come
    // before it.
    c->save_history(*this, data, len);
    return 1;
  }
  return 0;
}
