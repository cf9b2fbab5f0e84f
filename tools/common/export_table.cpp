/*
 * Fills one table of exports for the whole process and hands it out by reference.
 */
#include "tools/common/export_table.h"

#include "site/history_export.h"
#include "web/http_export.h"
#ifdef RAVO_HAVE_MQTT
#include "mqtt/mqtt_export.h"
#endif

namespace {

ExportTable built_in() {
  ExportTable t;
  t.add(history_export());
#ifdef RAVO_HAVE_MQTT
  t.add(mqtt_export());
#else
  t.add(unavailable_export("mqtt", "this build of ravo36k has no MQTT publisher"));
#endif
  t.add(http_export());
  return t;
}

}  // namespace

ExportTable& tool_exports() {
  // Built on the first call; later callers see changes made through the reference.
  static ExportTable table = built_in();
  return table;
}
