/*
 * Turns a command's JSON payload into an MqttCommand, and the answer to a command into the JSON of
 * its result. parse_command works in stages, size and syntax first, then the members the kind
 * needs, last a search for members left over, and stops at the first fault. result_payload sends
 * back the correlation that parse_command kept, so a requester can match the result to its
 * request.
 */
#include "mqtt/commands.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "host/json_text.h"
#include "mqtt/json_text.h"

const char* command_leaf(MqttCommandKind kind) {
  switch (kind) {
    case MqttCommandKind::set_time:
      return "set/time";
    case MqttCommandKind::set_dc:
      return "set/dc";
    case MqttCommandKind::remote:
      return "remote";
  }
  return "";
}

namespace {

// An absent optional member returns true and leaves `out` as it was, so set/time without "time"
// keeps the empty text that means now.
bool member_text(const Json::Value& o, const char* name, bool required, std::string& out,
                 std::string& why) {
  if (!o.isMember(name)) {
    if (required) why = std::string("missing \"") + name + "\"";
    return !required;
  }
  if (!o[name].isString()) {
    why = std::string("\"") + name + "\" must be a text";
    return false;
  }
  out = o[name].asString();
  return true;
}

}  // namespace

bool parse_command(MqttCommandKind kind, const std::string& payload, MqttCommand& command,
                   std::string& why, std::size_t max_bytes) {
  command.kind = kind;
  Json::Value o(Json::objectValue);
  // Only set/time may have an empty payload; `o` then stays an empty object and the checks below
  // run on it unchanged.
  if (!(kind == MqttCommandKind::set_time && payload.empty())) {
    std::string problem;
    const JsonRefusal r = parse_json_bounded(payload, max_bytes, MQTT_JSON_DEPTH, o, problem);
    if (r == JsonRefusal::invalid) {
      why = "the payload is not valid JSON";
      return false;
    }
    if (r != JsonRefusal::ok) {
      why = "the payload is refused: " + problem;
      return false;
    }
    if (!o.isObject()) {
      why = "the payload must be a JSON object";
      return false;
    }
  }
  // Taken before the member checks, so a command they refuse still has its correlation for the
  // result.
  if (o.isMember("correlation")) command.correlation = o["correlation"];
  const char* allowed[3] = {"correlation", nullptr, nullptr};
  switch (kind) {
    case MqttCommandKind::set_time:
      allowed[1] = "time";
      allowed[2] = "force";
      if (!member_text(o, "time", false, command.time, why)) return false;
      if (o.isMember("force")) {
        if (!o["force"].isBool()) {
          why = "\"force\" must be true or false";
          return false;
        }
        command.force = o["force"].asBool();
      }
      break;
    case MqttCommandKind::set_dc: {
      allowed[1] = "signal_id";
      allowed[2] = "value";
      if (!member_text(o, "signal_id", true, command.signal_id, why)) return false;
      if (!o.isMember("value")) {
        why = "missing \"value\"";
        return false;
      }
      const Json::Value& v = o["value"];
      if (v.isString()) {
        command.value = v.asString();
      } else if (v.isNumeric() && std::isfinite(v.asDouble())) {
        char buf[40];
        // Nine significant digits turn 53.5 into "53.5" without a tail of binary rounding; from
        // here on it is text, as if sent that way.
        std::snprintf(buf, sizeof buf, "%.9g", v.asDouble());
        command.value = buf;
      } else {
        why = "\"value\" must be a number or a decimal text";
        return false;
      }
      break;
    }
    case MqttCommandKind::remote:
      allowed[1] = "control_id";
      if (!member_text(o, "control_id", true, command.control_id, why)) return false;
      break;
  }
  for (const std::string& name : o.getMemberNames()) {
    bool known = false;
    // A null slot is skipped: remote fills only two of the three.
    for (const char* a : allowed) known = known || (a && name == a);
    if (!known) {
      why = "unknown member \"" + one_line_text(name) + "\"";
      return false;
    }
  }
  return true;
}

std::string result_payload(MqttCommandKind kind, const MqttCommand& command,
                           const MqttControlAnswer& answer) {
  Json::Value r(Json::objectValue);
  r["command"] = command_leaf(kind);
  r["status"] = answer.status;
  // A negative rtn means there was no answer, and both members are left out; 4 gives "04H".
  if (answer.rtn >= 0) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02XH", answer.rtn & 0xFF);
    r["rtn"] = buf;
    r["meaning"] = answer.meaning;
  }
  std::string detail = cut_text(answer.detail, RESULT_ECHO_LIMIT);
  if (!command.correlation.isNull()) {
    // Measured as JSON text: 256 bytes are echoed, 300 are replaced by a note, added after the cut
    // so that it stays whole.
    const std::string echo = json_text(command.correlation);
    if (echo.size() <= RESULT_ECHO_LIMIT)
      r["correlation"] = command.correlation;
    else
      detail += "; the correlation (" + std::to_string(echo.size()) + " bytes) is not echoed";
  }
  r["detail"] = detail;
  if (!answer.range.isNull()) r["range"] = answer.range;
  return json_text(r);
}
