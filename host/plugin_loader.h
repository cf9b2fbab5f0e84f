// Loads a driver plug-in the way the host application does: dlopen, then
// get_providers, then one device object per create() call.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/provider.h"
#include "host/sitehost_api.h"

class SITEHOST_API PluginError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SITEHOST_API PluginLoader {
 public:
  // Throws PluginError naming the path when the library does not load, has
  // no get_providers, or offers no serial-device provider.
  explicit PluginLoader(const std::string& path);
  // Release every device made by this loader first: their code lives in it.
  ~PluginLoader();
  PluginLoader(const PluginLoader&) = delete;
  PluginLoader& operator=(const PluginLoader&) = delete;

  const std::string& path() const { return path_; }
  // A new device object; the caller owns it.
  std::unique_ptr<QMTSPDevice> create() const;

 private:
  std::string path_;
  void* handle_ = nullptr;
  std::vector<std::shared_ptr<Provider>> providers_;
  const QMTSPDeviceProvider* device_provider_ = nullptr;
};
