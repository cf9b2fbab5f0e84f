/*
 * Runs a mosquitto process for the tests and a libmosquitto client to watch it. TestBroker writes
 * its configuration once; start forks and executes the broker and stop ends it, while folder and
 * port stay, so a later start finds the same store. A setup that fails leaves its reason in
 * why_not_ and does not throw. TestSubscriber's network thread runs the callbacks, which fill
 * messages_ under mutex_ and signal changed_; the test's thread waits on that.
 */
#include "tests/mqtt/broker.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed again so that mosquitto can bind the port; 0 is returned when either call fails.
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

bool accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

const char* mosquitto_program() {
  for (const char* p : {"/usr/sbin/mosquitto", "/usr/bin/mosquitto"})
    if (access(p, X_OK) == 0) return p;
  return nullptr;
}

}  // namespace

TestBroker::TestBroker(const std::string& extra) {
  if (!mosquitto_program()) {
    why_not_ = "mosquitto is not installed (scripts/setup installs it)";
    return;
  }
  // mkdtemp writes the chosen name into this array, so it cannot be a string literal.
  char tmpl[] = "/tmp/ravo_mqtt_XXXXXX";
  if (!mkdtemp(tmpl)) {
    why_not_ = "no temporary folder";
    return;
  }
  dir_ = tmpl;
  port_ = free_port();
  std::ofstream conf(dir_ + "/mosquitto.conf");
  // Started by root, mosquitto changes to this user, who owns the folder.
  const passwd* me = getpwuid(getuid());
  if (me) conf << "user " << me->pw_name << "\n";
  // The extra lines come last, so that TLS options such as cafile apply to the listener declared
  // here.
  conf << "listener " << port_ << " 127.0.0.1\n"
       << "allow_anonymous true\n"
       << "persistence true\npersistence_location " << dir_ << "/\n"
       << "autosave_interval 1\n"
       << "log_dest file " << dir_ << "/mosquitto.log\n"
       << extra;
  // The file must be flushed before the child reads it.
  conf.close();
  if (!start()) why_not_ = "mosquitto did not start on port " + std::to_string(port_);
}

bool TestBroker::start() {
  pid_ = fork();
  if (pid_ == 0) {
    const std::string conf = dir_ + "/mosquitto.conf";
    execl(mosquitto_program(), "mosquitto", "-c", conf.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit skips the exit handlers and stdio buffers inherited
    // from the test process.
    _exit(127);
  }
  // Up to 200 tries 25 ms apart, about 5 s, until a TCP connection is accepted.
  for (int i = 0; i < 200; ++i) {
    if (accepts(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

void TestBroker::stop() {
  // Besides making a second stop harmless, this keeps -1 away from kill, where it would address
  // every process the user may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // If the loop has already reaped the child, waitpid returns -1 here and SIGKILL is skipped; 0
  // means that it outlived the 5 s.
  if (waitpid(pid_, &status, WNOHANG) == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

TestBroker::~TestBroker() {
  stop();
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

TestSubscriber::TestSubscriber(int port, const std::string& topic, const std::string& client_id,
                               const std::string& user, const std::string& password)
    : topic_(topic) {
  mosquitto_lib_init();
  const bool persistent = !client_id.empty();
  // Without an id the library makes one up, which it allows only with a clean session. The last
  // argument comes back as self_ptr in the callbacks.
  mosq_ = mosquitto_new(persistent ? client_id.c_str() : nullptr, !persistent, this);
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_connect_v5_callback_set(mosq_, &TestSubscriber::on_connect);
  mosquitto_message_v5_callback_set(mosq_, &TestSubscriber::on_message);
  mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
  if (!user.empty()) mosquitto_username_pw_set(mosq_, user.c_str(), password.c_str());
  mosquitto_property* props = nullptr;
  // In MQTT 5 a session ends with its connection unless an expiry is given, here 600 s.
  if (persistent)  // the session outlives the connection
    mosquitto_property_add_int32(&props, MQTT_PROP_SESSION_EXPIRY_INTERVAL, 600);
  mosquitto_connect_bind_v5(mosq_, "127.0.0.1", port, 10, nullptr, props);
  mosquitto_property_free_all(&props);
  mosquitto_loop_start(mosq_);
}

TestSubscriber::~TestSubscriber() {
  // The order matters: disconnecting lets the network thread finish, loop_stop joins it, and only
  // then can the client be freed without a callback still using it.
  mosquitto_disconnect(mosq_);
  mosquitto_loop_stop(mosq_, false);
  mosquitto_destroy(mosq_);
}

void TestSubscriber::on_connect(mosquitto* m, void* self_ptr, int rc, int,
                                const mosquitto_property*) {
  auto* self = static_cast<TestSubscriber*>(self_ptr);
  if (rc != 0) return;
  // Subscribing here and not in the constructor renews the subscription after each reconnect.
  mosquitto_subscribe(m, nullptr, self->topic_.c_str(), 1);
  std::lock_guard<std::mutex> lock(self->mutex_);
  self->connected_ = true;
  self->changed_.notify_all();
}

void TestSubscriber::on_message(mosquitto*, void* self_ptr, const mosquitto_message* msg,
                                const mosquitto_property* props) {
  auto* self = static_cast<TestSubscriber*>(self_ptr);
  Received r;
  r.topic = msg->topic;
  if (msg->payloadlen > 0)
    r.payload.assign(static_cast<const char*>(msg->payload), msg->payloadlen);
  r.retained = msg->retain;
  r.at = std::chrono::steady_clock::now();
  void* data = nullptr;
  uint16_t len = 0;
  // The library hands over an allocated copy, which has to be freed here.
  if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &data, &len, false)) {
    r.correlation.assign(static_cast<const char*>(data), len);
    free(data);
  }
  std::lock_guard<std::mutex> lock(self->mutex_);
  self->messages_.push_back(std::move(r));
  self->changed_.notify_all();
}

// connected_ is not cleared when the connection drops, so this tells of the first connect only.
bool TestSubscriber::wait_connected(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The subscription goes out with the connect; a moment for its answer.
  const bool ok = changed_.wait_for(lock, limit, [this] { return connected_; });
  lock.unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return ok;
}

bool TestSubscriber::wait_for(const std::function<bool(const std::vector<Received>&)>& done,
                              std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate runs with mutex_ held: calling messages() or on() of the same subscriber inside
  // it would deadlock.
  return changed_.wait_for(lock, limit, [&] { return done(messages_); });
}

std::vector<Received> TestSubscriber::messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

std::vector<Received> TestSubscriber::on(const std::string& topic) const {
  std::vector<Received> out;
  for (const Received& r : messages())
    if (r.topic == topic) out.push_back(r);
  return out;
}

void TestSubscriber::publish(const std::string& topic, const std::string& payload,
                             const std::string& correlation, bool retain) {
  mosquitto_property* props = nullptr;
  if (!correlation.empty())
    mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, correlation.data(),
                                  static_cast<uint16_t>(correlation.size()));
  mosquitto_publish_v5(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                       payload.data(), 1, retain, props);
  mosquitto_property_free_all(&props);
}
