/*
 * Holds the provider bases' vtables and type information, which PluginLoader's dynamic_cast relies
 * on.
 */
#include "host/provider.h"

Provider::Provider() = default;
Provider::~Provider() = default;
QMTSPDeviceProvider::QMTSPDeviceProvider() = default;
QMTSPDeviceProvider::~QMTSPDeviceProvider() = default;
