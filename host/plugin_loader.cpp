/*
 * Maps a plug-in into the process and keeps the first serial-device provider it offers, from which
 * create() draws devices. device_provider_ is a plain pointer to an object that providers_ keeps
 * alive. The providers' code lives in the library, so they are released before dlclose.
 */
#include "host/plugin_loader.h"

#include <dlfcn.h>

namespace {

using get_providers_fn = std::vector<std::shared_ptr<Provider>> (*)();

std::string last_dlerror() {
  const char* e = dlerror();
  return e ? e : "unknown error";
}

}  // namespace

PluginLoader::PluginLoader(const std::string& path) : path_(path) {
  // Clears an older error, so that last_dlerror() speaks of this load.
  dlerror();
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) throw PluginError("plug-in " + path + " does not load: " + last_dlerror());
  try {
    void* sym = dlsym(handle_, "get_providers");
    if (!sym) throw PluginError("plug-in " + path + " has no get_providers: " + last_dlerror());
    providers_ = reinterpret_cast<get_providers_fn>(sym)();
    for (const auto& p : providers_) {
      device_provider_ = dynamic_cast<const QMTSPDeviceProvider*>(p.get());
      if (device_provider_) break;
    }
    if (!device_provider_)
      throw PluginError("plug-in " + path + " offers no serial-device provider");
  } catch (...) {
    // The destructor does not run when the constructor throws, so the clean-up is repeated here.
    providers_.clear();
    dlclose(handle_);
    throw;
  }
}

PluginLoader::~PluginLoader() {
  providers_.clear();
  if (handle_) dlclose(handle_);
}

std::unique_ptr<QMTSPDevice> PluginLoader::create() const {
  std::unique_ptr<QMTSPDevice> device(device_provider_->create());
  if (!device) throw PluginError("plug-in " + path_ + ": create() returned no device");
  return device;
}
