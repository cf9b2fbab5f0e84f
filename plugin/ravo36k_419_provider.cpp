/*
 * Gives the host a fresh one-element provider list per get_providers() call; the provider's
 * create() then returns a newly allocated device each time.
 */
#include "plugin/ravo36k_419_provider.h"

#include "device/ravo36k_419.h"

ravo36k_419Provider::~ravo36k_419Provider() {}

QMTSPDevice* ravo36k_419Provider::create() const { return new ravo36k_419(); }

std::vector<std::shared_ptr<Provider>> get_providers() {
  std::vector<std::shared_ptr<Provider>> providers;
  std::shared_ptr<Provider> provider = std::make_shared<ravo36k_419Provider>();
  providers.push_back(std::move(provider));
  return providers;
}
