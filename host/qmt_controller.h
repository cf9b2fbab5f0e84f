// The services a device reaches the outside world through: its serial line,
// the shared-data channel, alarm handling, history and the steady clock.
// The tool implements it for real; tests record every call.
#pragma once

#include "host/alarm_report.h"
#include "host/clock.h"
#include "host/sitehost_api.h"

class QMTVDevice;
class QMTSPDevice;

class SITEHOST_API QMTController {
 public:
  virtual ~QMTController();

  // True when the device's port is (now) open.
  virtual bool open_port(QMTSPDevice& device);
  virtual void close_port(QMTSPDevice& device);
  // Bytes for the device's serial line.
  virtual void write(QMTSPDevice& device, const unsigned char* bytes, unsigned len) = 0;

  virtual void publish(QMTVDevice& device, int data_id, const unsigned char* data, unsigned len,
                       bool flag);
  virtual void save_history(QMTVDevice& device, const unsigned char* data, unsigned len);
  // Every condition as reported, then every start or end derived from them.
  virtual void alarm_reported(QMTVDevice& device, const AlarmReport& report);
  virtual void alarm_event(QMTVDevice& device, const AlarmEvent& event);
  virtual void link_changed(QMTSPDevice& device, bool up);

  virtual const SteadyClock& clock() const;
};
