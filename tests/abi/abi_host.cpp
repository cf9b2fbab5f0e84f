// Loads the plug-in with dlopen, as the host application does, creates two
// devices and deletes them.
#include <dlfcn.h>
#include <json/value.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "host/provider.h"

using get_providers_fn = std::vector<std::shared_ptr<Provider>> (*)();

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: abi_host PLUGIN.so\n");
    return 2;
  }
  // The framework and JsonCpp come from this program, as in the real host.
  Json::Value keep_jsoncpp_linked;
  (void)keep_jsoncpp_linked;
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "abi_host: %s\n", dlerror());
    return 1;
  }
  auto get = reinterpret_cast<get_providers_fn>(dlsym(lib, "get_providers"));
  if (!get) {
    std::fprintf(stderr, "abi_host: no get_providers: %s\n", dlerror());
    return 1;
  }
  int failures = 0;
  {
    auto providers = get();
    if (providers.size() != 1) ++failures;
    auto* provider = dynamic_cast<QMTSPDeviceProvider*>(providers.at(0).get());
    if (!provider) {
      std::fprintf(stderr, "abi_host: provider is not a QMTSPDeviceProvider\n");
      return 1;
    }
    QMTSPDevice* a = provider->create();
    QMTSPDevice* b = provider->create();
    if (!a || !b || a == b) ++failures;
    if (a->DeviceType() != "ravo36k_419") ++failures;
    Json::Value config(Json::objectValue);
    a->InitSetting(config);
    delete a;
    delete b;
  }
  dlclose(lib);
  std::printf("abi_host: %s\n", failures ? "FAILED" : "ok");
  return failures ? 1 : 0;
}
