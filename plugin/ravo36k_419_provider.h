// The plug-in's one provider: creates ravo36k_419 device objects.
#pragma once

#include <memory>
#include <vector>

#include "host/provider.h"

class ravo36k_419Provider : public QMTSPDeviceProvider {
 public:
  ~ravo36k_419Provider() override;
  QMTSPDevice* create() const override;
};

// The plug-in's only export. It returns a C++ type by design: the host is C++.
#pragma GCC diagnostic push
#ifdef __clang__
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
extern "C" __attribute__((visibility("default"))) std::vector<std::shared_ptr<Provider>>
get_providers();
#pragma GCC diagnostic pop
