// Commands received over MQTT: the request read from a topic and its JSON
// payload, and the result published on .../result. The command itself runs
// on the poll loop's thread through a runner the tool supplies (the code of
// `ravo36k control`).
#pragma once

#include <json/value.h>

#include <cstddef>
#include <functional>
#include <string>

enum class MqttCommandKind { set_time, set_dc, remote };

struct MqttCommand {
  std::size_t device = 0;
  MqttCommandKind kind = MqttCommandKind::set_time;
  std::string time;              // set/time: "YYYY-MM-DD HH:MM:SS", empty for now
  std::string signal_id;         // set/dc
  std::string value;             // set/dc, as decimal text
  std::string control_id;        // remote
  bool force = false;            // set/time: outside the window around the host's clock too
  Json::Value correlation;       // the request's "correlation" member, echoed
  std::string correlation_data;  // MQTT 5 correlation data, echoed
};

// "set/time", "set/dc", "remote".
const char* command_leaf(MqttCommandKind kind);

// The deepest nesting a payload from the broker may have: a command or the
// discovery record needs three levels.
constexpr int MQTT_JSON_DEPTH = 16;

// Reads the payload of a command, refused unread beyond `max_bytes`. On a
// fault returns false with `why` set (one line) and `command.correlation`
// set when the payload had one.
bool parse_command(MqttCommandKind kind, const std::string& payload, MqttCommand& command,
                   std::string& why, std::size_t max_bytes = 4096);

struct MqttControlAnswer {
  // "accepted", "rejected", "no answer", "malformed", "refused", "busy"
  std::string status;
  int rtn = -1;         // of the answer, when there was one
  std::string meaning;  // of the RTN
  std::string detail;   // one line: what was sent, or why nothing was
  Json::Value range;    // with "refused": what would have been taken, [min, max]
};

class MqttControlRunner {
 public:
  using Done = std::function<void(const MqttControlAnswer&)>;
  virtual ~MqttControlRunner() = default;
  // Starts the command, on the poll loop's thread; `done` follows on that
  // thread once it is answered or given up (at once when nothing is sent).
  // The loop keeps turning meanwhile.
  virtual void run(const MqttCommand& command, Done done) = 0;
};

// At most this much of what a request carried comes back in its result.
constexpr std::size_t RESULT_ECHO_LIMIT = 256;

// The result's JSON; the detail and the echoed correlation are cut to
// RESULT_ECHO_LIMIT bytes (a longer correlation is left out and said so).
std::string result_payload(MqttCommandKind kind, const MqttCommand& command,
                           const MqttControlAnswer& answer);
