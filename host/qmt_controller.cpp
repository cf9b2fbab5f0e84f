/*
 * Supplies defaults for the services other than write(): notifications are dropped, the clock is
 * the system's, and open_port() answers true, so a controller that overrides write() alone already
 * lets devices send.
 */
#include "host/qmt_controller.h"

QMTController::~QMTController() = default;

bool QMTController::open_port(QMTSPDevice&) { return true; }
void QMTController::close_port(QMTSPDevice&) {}
void QMTController::publish(QMTVDevice&, int, const unsigned char*, unsigned, bool) {}
void QMTController::save_history(QMTVDevice&, const unsigned char*, unsigned) {}
void QMTController::alarm_reported(QMTVDevice&, const AlarmReport&) {}
void QMTController::alarm_event(QMTVDevice&, const AlarmEvent&) {}
void QMTController::link_changed(QMTSPDevice&, bool) {}
const SteadyClock& QMTController::clock() const { return SystemSteadyClock::instance(); }
