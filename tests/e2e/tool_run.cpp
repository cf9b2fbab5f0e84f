/*
 * Starts the tool under test in a child process, with its stdout and stderr on two pipes, and
 * gathers the text until both pipes reach their end. run_tool does this in one blocking call, with
 * a deadline and an optional SIGINT, while BackgroundTool leaves the child running and reads from
 * it only while a caller waits. Both get their command line from tool_command and end the child's
 * side in exec. In BackgroundTool the waiting methods share the text in run_, which grows through
 * read_some, so a later wait or stop still sees what an earlier one read.
 */
#include "tests/e2e/tool_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>

namespace {

// The command line that runs the tool: under a cross build, through the
// emulator that runs the tests (this test is emulated; the emulator it
// starts is the build machine's own program).
std::vector<std::string> tool_command(const std::string& program,
                                      const std::vector<std::string>& args) {
  std::vector<std::string> argv;
#ifdef RAVO_TOOL_EMULATOR
  // Words are split at '|', so one word may hold spaces, and empty ones are dropped: "emu|-x||dir"
  // gives emu, -x and dir.
  std::istringstream emulator(RAVO_TOOL_EMULATOR);
  for (std::string word; std::getline(emulator, word, '|');)
    if (!word.empty()) argv.push_back(word);
#endif
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Takes the strings by value because execvp wants writable char pointers, which stay valid until
// the program is replaced. If that fails, _exit ends the child with 127 without flushing stdio
// buffers inherited from the test.
void exec(std::vector<std::string> argv_s) {
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

}  // namespace

// "a\n\nb\n" gives three lines, the middle one empty; a missing last line end makes no difference,
// and an empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

ToolRun run_tool(const std::vector<std::string>& args, const ToolRunOptions& options) {
  ToolRun run;
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return run;
  const std::vector<std::string> argv =
      tool_command(options.program.empty() ? RAVO_TOOL : options.program, args);
  const pid_t pid = fork();
  if (pid == 0) {
    // Opened without O_CREAT, so the file must exist, and before the user id changes, so the
    // test's own rights count.
    const int out_fd =
        options.stdout_path.empty() ? out_pipe[1] : open(options.stdout_path.c_str(), O_WRONLY);
    if (out_fd < 0) _exit(126);
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    close(out_pipe[0]);
    close(err_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (options.file_size_limit >= 0) {
      // An ignored signal stays ignored across exec, so a write past the limit returns an error to
      // the tool instead of killing it.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                         static_cast<rlim_t>(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Groups go first and the user id last: after setuid the process would no longer have the
    // right to change its groups. A failed step ends the child with 126 rather than running the
    // tool as root.
    if (options.uid >= 0 && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(options.uid)) != 0 ||
         setuid(static_cast<uid_t>(options.uid)) != 0))
      _exit(126);
    exec(argv);
  }
  // The parent must drop its write ends, or read would not report the end of the output once the
  // child is gone.
  close(out_pipe[1]);
  close(err_pipe[1]);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(options.limit_seconds);
  bool interrupted = false;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  while (open_fds > 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      run.timed_out = true;
      break;
    }
    // The 100 ms limit brings the loop back to the deadline check even when the tool prints
    // nothing.
    if (poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        // poll skips negative descriptors, so a finished stream stays in its slot while the other
        // is still read.
        fds[i].fd = -1;
        --open_fds;
        continue;
      }
      (i == 0 ? run.out : run.err).append(buf, static_cast<std::size_t>(n));
    }
    // Searches all output so far, so a text split over two reads is found too; the flag keeps it
    // to one SIGINT.
    if (!interrupted && !options.interrupt_when.empty() &&
        run.out.find(options.interrupt_when) != std::string::npos) {
      kill(pid, SIGINT);
      interrupted = true;
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

namespace {

pid_t spawn(const std::vector<std::string>& args, const BackgroundOptions& options, int& out,
            int& err) {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return -1;
  const std::vector<std::string> argv = tool_command(RAVO_TOOL, args);
  std::vector<std::string> env = options.env;
  struct stat st {};
  // The device and inode of the pipe are what the tool finds when it calls fstat on its stderr,
  // since dup2 refers to the same pipe.
  if (options.journal_on_stderr && fstat(err_pipe[1], &st) == 0)
    env.push_back("JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    // putenv keeps the pointer instead of copying, so env has to live until exec.
    for (auto& e : env) putenv(&e[0]);
    if (options.uid >= 0 && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(options.uid)) != 0 ||
         setuid(static_cast<uid_t>(options.uid)) != 0))
      _exit(126);
    exec(argv);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  out = out_pipe[0];
  err = err_pipe[0];
  return pid;
}

}  // namespace

BackgroundTool::BackgroundTool(const std::vector<std::string>& args,
                               const BackgroundOptions& options) {
  pid_ = spawn(args, options, out_, err_);
}

// SIGKILL cannot be caught, so the wait ends. After stop, pid_ is -1 and no signal can reach a
// process that has since taken the same id.
BackgroundTool::~BackgroundTool() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {out_, err_})
    if (fd >= 0) close(fd);
}

// Reads what is there within the time; false once both pipes are closed.
bool BackgroundTool::read_some(int timeout_ms) {
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  if (out_ < 0 && err_ < 0) return false;
  // A timeout counts as true: the pipes are still open and the caller decides by its own deadline.
  if (poll(fds, 2, timeout_ms) <= 0) return true;
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
    char buf[4096];
    const ssize_t n = read(fds[i].fd, buf, sizeof buf);
    if (n <= 0) {
      close(fds[i].fd);
      (i == 0 ? out_ : err_) = -1;
      continue;
    }
    (i == 0 ? run_.out : run_.err).append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

// A line without its line end counts as not yet come. The text stays in run_.out, so stop still
// returns it.
std::string BackgroundTool::first_line(int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (run_.out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline)
    if (!read_some(100)) break;
  const auto nl = run_.out.find('\n');
  return nl == std::string::npos ? "" : run_.out.substr(0, nl);
}

bool BackgroundTool::wait_for_out_lines(std::size_t lines, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    if (static_cast<std::size_t>(std::count(run_.out.begin(), run_.out.end(), '\n')) >= lines)
      return true;
    if (std::chrono::steady_clock::now() >= deadline || !read_some(100)) return false;
  }
}

// To find the next occurrence, pass the returned position plus one as `from`.
std::size_t BackgroundTool::wait_for_err(const std::string& text, std::size_t from, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const std::size_t at = run_.err.find(text, from);
    if (at != std::string::npos) return at;
    if (std::chrono::steady_clock::now() >= deadline || !read_some(100)) return std::string::npos;
  }
}

void BackgroundTool::signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

ToolRun BackgroundTool::stop(int signal, int seconds) {
  // Not started or already stopped: gives back what was gathered, without a signal.
  if (pid_ <= 0) return run_;
  kill(pid_, signal);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // Reading goes on while the tool shuts down, as a full pipe would block its last writes and keep
  // it from ending.
  while (read_some(100))
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      run_.timed_out = true;
      break;
    }
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  if (WIFEXITED(status)) run_.exit_code = WEXITSTATUS(status);
  return run_;
}
