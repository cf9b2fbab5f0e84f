// The HTTP server over a real socket while history answers are held on
// their workers: the rest is answered meanwhile, one request too many is
// told to come back, a client that left costs nothing, and the server stops
// with an answer held.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "web/http_server.h"

namespace {

// Holds the first `holds` history answers until released; counts those begun.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  int entered = 0;
  int holds = 1000;
  bool open = false;

  std::string hold() {
    std::unique_lock<std::mutex> lock(m);
    ++entered;
    cv.notify_all();
    if (entered <= holds) cv.wait(lock, [this] { return open; });
    return "{\"held\":true}";
  }
  bool wait_entered(int n) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return entered >= n; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(m);
    open = true;
    cv.notify_all();
  }
};

// A connected client socket, bounded in time; closed when it goes.
struct Client {
  int fd = -1;
  Client(int port, const std::string& path) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval bound{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    const std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size()))
      ADD_FAILURE() << "request not sent";
  }
  ~Client() {
    if (fd >= 0) ::close(fd);
  }
  // The whole answer, up to the server's close (or the bound).
  std::string answer() {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
      text.append(buf, static_cast<std::size_t>(n));
    return text;
  }
};

std::string get(int port, const std::string& path) { return Client(port, path).answer(); }

int status(const std::string& answer) {
  return answer.size() > 12 ? std::stoi(answer.substr(9, 3)) : 0;
}

struct HeldServer {
  HeldServer() : state("north", "/nonexistent/held.db"), exporter(state, [] { return 1.7e9; }) {
    SiteDevice device;
    device.name = "plant";
    device.has_dc = true;
    DeviceView d;
    d.site = std::make_shared<const SiteDevice>(device);
    state.add_device(d);
    char dir[] = "/tmp/ravo36k-held-www-XXXXXX";
    www = mkdtemp(dir);
    for (const char* f :
         {"index.html", "app.js", "style.css", "uPlot.iife.min.js", "uPlot.min.css"})
      std::ofstream(www + "/" + f) << "page";
    WebSettings settings;
    settings.host = "127.0.0.1";
    settings.port = 0;
    // One server thread: whatever a held answer blocked would be blocked for
    // every client.
    HttpLimits limits;
    limits.threads = 1;
    server = std::make_unique<HttpServer>(
        settings, state, exporter, www, limits,
        [this](const std::string&, const SeriesRequest&) { return gate.hold(); });
    const std::string url = server->url();
    port = std::stoi(url.substr(url.rfind(':') + 1));
  }
  ~HeldServer() {
    gate.release();
    server.reset();
    for (const char* f :
         {"index.html", "app.js", "style.css", "uPlot.iife.min.js", "uPlot.min.css"})
      std::remove((www + "/" + f).c_str());
    ::rmdir(www.c_str());
  }
  Gate gate;
  SiteState state;
  WebExport exporter;
  std::string www;
  std::unique_ptr<HttpServer> server;
  int port = 0;
};

TEST(HistoryWorkers, TheRestIsAnsweredWhileHistoryAnswersAreHeld) {
  HeldServer s;
  auto first = std::async(std::launch::async, [&] { return get(s.port, "/api/history"); });
  auto second = std::async(std::launch::async, [&] { return get(s.port, "/api/history"); });
  ASSERT_TRUE(s.gate.wait_entered(2));

  for (int i = 0; i < 3; ++i) {
    for (const char* path : {"/metrics", "/api/state", "/"}) {
      const std::string a = get(s.port, path);
      ASSERT_EQ(status(a), 200) << path << ", round " << i << ":\n" << a;
    }
  }
  const std::string busy = get(s.port, "/api/history");
  EXPECT_EQ(status(busy), 503) << busy;
  EXPECT_NE(busy.find("\r\nRetry-After: 1\r\n"), std::string::npos) << busy;

  s.gate.release();
  for (auto* held : {&first, &second}) {
    const std::string a = held->get();
    EXPECT_EQ(status(a), 200) << a;
    EXPECT_NE(a.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << a;
    EXPECT_NE(a.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos) << a;
    EXPECT_EQ(a.substr(a.size() - 13), "{\"held\":true}");
  }
}

TEST(HistoryWorkers, AClientThatLeftCostsOnlyItsAnswerAndTheServerStopsWithOneHeld) {
  HeldServer s;
  {
    Client gone(s.port, "/api/history");
    ASSERT_TRUE(s.gate.wait_entered(1));
  }  // closed while its answer is being made
  s.gate.release();
  EXPECT_EQ(status(get(s.port, "/api/history")), 200);
  EXPECT_EQ(status(get(s.port, "/metrics")), 200);

  // Only the next answer is held, while the server is destroyed: once the
  // stop has begun, history requests are refused; then the held one ends.
  {
    std::lock_guard<std::mutex> lock(s.gate.m);
    s.gate.open = false;
    s.gate.holds = s.gate.entered + 1;
  }
  Client held(s.port, "/api/history");
  ASSERT_TRUE(s.gate.wait_entered(s.gate.holds));
  const int port = s.port;
  auto stopped = std::async(std::launch::async, [&] { s.server.reset(); });
  int refused = 0;
  for (int i = 0; i < 2000 && refused != 503; ++i) {
    refused = status(get(port, "/api/history"));
    ASSERT_TRUE(refused == 200 || refused == 503) << refused;
  }
  ASSERT_EQ(refused, 503);
  s.gate.release();
  stopped.get();
  // Its answer goes out before the server stops.
  EXPECT_EQ(status(held.answer()), 200);
}

}  // namespace
