// The port's lock as other processes meet it: a killed holder leaves the
// port free for the next one, a busy port names the holder that can be seen,
// and a namesake device in another pseudo-terminal instance is no holder.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "host/port_holders.h"
#include "host/serial_port.h"
#include "tests/host/pty_pair.h"

namespace {

// As root the children run as `nobody`, whom nothing but the lock keeps
// out: the case the service meets, as an ordinary user.
constexpr uid_t UNPRIVILEGED = 65534;

// A child process that runs `body` and sends back what it writes to `out`;
// it then waits until it is killed or the test ends.
class Child {
 public:
  template <class Body>
  explicit Child(Body body, bool stay = false) {
    int p[2];
    if (::pipe(p) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(p[0]);
      std::string said = body();
      said += '\n';
      (void)!::write(p[1], said.data(), said.size());
      if (stay) ::pause();
      ::_exit(0);
    }
    ::close(p[1]);
    char buf[512];
    for (;;) {
      const ssize_t n = ::read(p[0], buf, sizeof buf);
      if (n <= 0) break;
      said_.append(buf, static_cast<std::size_t>(n));
      if (said_.back() == '\n') break;
    }
    ::close(p[0]);
    if (!said_.empty()) said_.pop_back();
  }
  ~Child() { kill(); }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }
  const std::string& said() const { return said_; }

 private:
  pid_t pid_ = -1;
  std::string said_;
};

std::string drop_privileges() {
  if (::geteuid() != 0) return "";
  if (::setgroups(0, nullptr) != 0 || ::setgid(UNPRIVILEGED) != 0 || ::setuid(UNPRIVILEGED) != 0)
    return std::string("cannot become uid 65534: ") + std::strerror(errno);
  // As a program started by that user would be: its /proc entries its own.
  ::prctl(PR_SET_DUMPABLE, 1);
  return "";
}

std::string try_open(const std::string& path) {
  const std::string dropped = drop_privileges();
  if (!dropped.empty()) return dropped;
  try {
    SerialPort port(path);
  } catch (const SerialError& e) {
    return e.what();
  }
  return "opened";
}

// The busy message names the process that holds the lock, and only it.
TEST(PortLock, KilledHolderLeavesThePortFreeWhileTheFarEndStaysOpen) {
  PtyPair pty;  // the far end: held open by the test throughout
  ASSERT_TRUE(pty.ok());
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(pty.slave_path.c_str(), UNPRIVILEGED, UNPRIVILEGED), 0);
  }

  // The holder announces nothing once it holds the port: its open either
  // fails at once (and says why) or it waits in pause().
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::close(ready[0]);
    const std::string dropped = drop_privileges();
    if (!dropped.empty()) {
      (void)!::write(ready[1], dropped.data(), dropped.size());
      ::_exit(1);
    }
    try {
      SerialPort port(pty.slave_path);
      (void)!::write(ready[1], "held", 4);
      ::pause();
    } catch (const SerialError& e) {
      (void)!::write(ready[1], e.what(), std::strlen(e.what()));
    }
    ::_exit(1);
  }
  ::close(ready[1]);
  char buf[256] = {};
  ASSERT_GT(::read(ready[0], buf, sizeof buf - 1), 0);
  ::close(ready[0]);
  ASSERT_STREQ(buf, "held");

  // The test keeps the slave open too, without a lock, as the simulator
  // does: it is no holder of the lock, and is not named.
  const int plain = ::open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(plain, 0);
  const std::string busy = Child([&] { return try_open(pty.slave_path); }).said();
  ::close(plain);
  EXPECT_EQ(busy, "port " + pty.slave_path + ": busy: locked by process " + std::to_string(holder) +
                      " (test_host)");

  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_EQ(Child([&] { return try_open(pty.slave_path); }).said(), "opened");
}

// A process in its own mount namespace with its own devpts instance holds
// the slave with our slave's number there: same path, same st_rdev, and yet
// another device.
std::string hold_namesake(unsigned index, dev_t& rdev) {
  if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
    return std::string("skip: no new mount namespace: ") + std::strerror(errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("skip: mounts cannot be made private: ") + std::strerror(errno);
  if (::mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666,mode=0600") != 0)
    return std::string("skip: no devpts instance of its own: ") + std::strerror(errno);
  for (unsigned i = 0; i <= index; ++i) {
    const int m = ::open("/dev/pts/ptmx", O_RDWR | O_NOCTTY);
    int unlock = 0;
    unsigned n = 0;
    if (m < 0 || ::ioctl(m, TIOCSPTLCK, &unlock) != 0 || ::ioctl(m, TIOCGPTN, &n) != 0)
      return std::string("skip: no pseudo-terminal in the new instance: ") + std::strerror(errno);
    if (n != i) return "skip: the new instance numbers from " + std::to_string(n);
  }
  const std::string path = "/dev/pts/" + std::to_string(index);
  const int s = ::open(path.c_str(), O_RDWR | O_NOCTTY);
  struct stat st {};
  if (s < 0 || ::fstat(s, &st) != 0) return "cannot open " + path + ": " + std::strerror(errno);
  rdev = st.st_rdev;
  return "held " + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
}

TEST(PortHolders, NamesakeInAnotherPtyInstanceIsNoHolder) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  const unsigned index = static_cast<unsigned>(std::stoul(pty.slave_path.substr(9)));
  struct stat ours {};
  ASSERT_EQ(::stat(pty.slave_path.c_str(), &ours), 0);

  Child namesake(
      [&] {
        dev_t rdev = 0;
        return hold_namesake(index, rdev);
      },
      true);
  if (namesake.said().rfind("skip: ", 0) == 0) GTEST_SKIP() << namesake.said().substr(6);
  // Without the same device number the case would show nothing.
  ASSERT_EQ(namesake.said(), "held " + std::to_string(major(ours.st_rdev)) + ":" +
                                 std::to_string(minor(ours.st_rdev)));

  const int ours_open = ::open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(ours_open, 0);
  Child real([&] { return std::string("ready"); }, true);  // inherits ours_open
  ::close(ours_open);
  ASSERT_EQ(real.said(), "ready");

  const std::string holders = holders_text(port_holders(pty.slave_path));
  EXPECT_EQ(holders, "process " + std::to_string(real.pid()) + " (test_host)");
}

}  // namespace
