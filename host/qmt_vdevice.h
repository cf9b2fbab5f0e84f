// The virtual device: shared-data channel, alarm and threshold evaluation,
// history, and the state every cycle completion touches.
#pragma once

#include <json/value.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/alarm_tracker.h"
#include "host/line_counters.h"
#include "host/qmt_controller.h"
#include "host/rule_value.h"
#include "host/sitehost_api.h"
#include "host/vdevice_interface.h"

// Base of the devices a Runtime drives. The virtual methods are hooks whose defaults do little or
// nothing, while the host operations are not virtual and work through the controller given to
// Init.
class SITEHOST_API QMTVDevice : public VDeviceInterface {
 public:
  QMTVDevice();
  ~QMTVDevice() override;

  // A nonzero result means the command was refused. The runtime also polls with code 0 and takes a
  // four-byte answer of 1 as "answered", so an override has to keep both conventions.
  int DeviceIoControl(int code, const void* in, int inLen, void* out, int outSize,
                      int& outLen) override;
  virtual void Reset();
  virtual int InitV(QMTVDevice* parent, unsigned int data_id, const Json::Value& config);
  virtual int Init(std::weak_ptr<QMTController> controller, unsigned int data_id,
                   const Json::Value& config);
  virtual int InitSetting(const Json::Value& config);
  virtual bool IsSupportDevice(const std::string& device_type) const;
  virtual std::shared_ptr<QMTVDevice> GetChildVDevice(unsigned int data_id);
  virtual std::vector<std::shared_ptr<QMTVDevice>> GetAllChildVDevices();
  virtual int SendSP(int data_id, const unsigned char* data, unsigned int len, bool flag);
  virtual int SendDelayData(int delay);
  virtual int SendDoData(int channel, char value);
  // The default gives 0, which a caller cannot tell from a channel that really reads 0.
  virtual int ReadDi(int channel);
  virtual float ReadAi(int channel);
  virtual float Get_SP_Value(unsigned int index, const std::string& key);

  // Host operations the device calls.
  bool CheckAOReport(const std::string& signal, float value);
  bool CheckThreshold(const std::string& signal, const std::string& text, const float& value,
                      int level);
  bool CheckThresholdBool(int level, const std::string& id1, const std::string& id2,
                          const std::string& value_text, const std::string& alarm_text,
                          bool condition, unsigned short number);
  bool DoBatchCheckThreshold(const std::vector<rule_value>& rules);
  int SaveDeviceHistory(const unsigned char* data, unsigned int len);

  // May be empty, so test it before use; the returned pointer keeps the controller alive for the
  // length of the call.
  std::shared_ptr<QMTController> controller() const { return controller_.lock(); }
  const LineCounters& counters() const { return counters_; }

  int16_t link_state_ = 0;
  boost::posix_time::ptime last_round_time_;
  bool data_valid_ = false;
  std::vector<rule_value> rule_values_;
  bool report_pending_ = false;
  std::vector<std::string> signal_names_;
  std::map<std::string, float> signal_values_;
  // Keyed by signal name like threshold_values_; CheckThreshold needs an entry in both.
  std::map<std::string, int> threshold_levels_;
  std::map<std::string, float> threshold_values_;

 protected:
  // Fills threshold_levels_ and threshold_values_ from "thresholds".
  void apply_thresholds(const Json::Value& config);

  // Weak because the runtime's controller owns the device: a shared pointer here would form a
  // cycle and neither would be freed.
  std::weak_ptr<QMTController> controller_;
  // The runtime compares frames_sent before and after a command to learn whether it went out, so a
  // device has to count its frames as it sends them.
  LineCounters counters_;

 private:
  AlarmTracker alarms_;
  // Last reported value per signal, written only by CheckAOReport; the base Reset() leaves it
  // alone.
  std::map<std::string, float> reported_values_;
};
