// The provider bases: a plug-in hands the host providers, and a provider
// creates device objects the host owns.
#pragma once

#include "host/qmt_spdevice.h"
#include "host/sitehost_api.h"

class SITEHOST_API Provider {
 public:
  Provider();
  virtual ~Provider();
};

class SITEHOST_API QMTSPDeviceProvider : public Provider {
 public:
  QMTSPDeviceProvider();
  ~QMTSPDeviceProvider() override;
  // A new device object; the caller owns it.
  virtual QMTSPDevice* create() const = 0;
};
