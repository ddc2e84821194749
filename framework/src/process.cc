#include "webshell/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <climits>
#include <map>

#include "base/errno_text.h"
#include "base/fd.h"

extern char** environ;

namespace webshell {
namespace {

using base::errno_text;

struct Started {
  pid_t pid = -1;
  base::Fd out;  // read ends of captured streams
  base::Fd err;
};

std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::map<std::string, std::string> overrides(extra.begin(), extra.end());
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos && overrides.contains(entry.substr(0, eq))) continue;
    env.push_back(entry);
  }
  for (const auto& [name, value] : overrides) env.push_back(name + "=" + value);
  return env;
}

// The system takes every argument and environment entry as a C string, so a NUL would
// silently cut it short: the child would get another text than the one we were given.
bool holds_nul(const ProcessSpec& spec) {
  const auto nul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
  for (const auto& a : spec.argv)
    if (nul(a)) return true;
  for (const auto& [name, value] : spec.extra_env)
    if (nul(name) || nul(value)) return true;
  return false;
}

Result<Started> start(const ProcessSpec& spec) {
  if (spec.argv.empty()) return fail("no program to run");
  if (holds_nul(spec)) return fail(errno_text(EINVAL));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Our ends of the pipes; every one that is not handed on closes with its owner.
  base::Fd out_read, out_write, err_read, err_write;
  const auto wire = [&](Stdio mode, int target, base::Fd& read_end, base::Fd& write_end) -> int {
    if (mode == Stdio::Null || (mode == Stdio::Capture && target == STDIN_FILENO)) {
      return posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == STDIN_FILENO ? O_RDONLY : O_WRONLY,
                                              0);
    }
    if (mode == Stdio::Capture) {
      int pipe_fds[2];
      if (pipe2(pipe_fds, O_CLOEXEC) != 0) return errno;
      read_end.reset(pipe_fds[0]);
      write_end.reset(pipe_fds[1]);
      return posix_spawn_file_actions_adddup2(&actions, write_end.get(), target);
    }
    return 0;
  };
  int rc = wire(spec.in, STDIN_FILENO, out_read, out_write);  // never a pipe for stdin
  if (rc == 0) rc = wire(spec.out, STDOUT_FILENO, out_read, out_write);
  if (rc == 0) rc = wire(spec.err, STDERR_FILENO, err_read, err_write);
  if (rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return fail(errno_text(rc));
  }

  std::vector<char*> argv;
  for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_storage = environment_with(spec.extra_env);
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The child starts with default signal dispositions and an empty mask.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const bool search = spec.argv[0].find('/') == std::string::npos;
  rc = search ? posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data())
              : posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // The child holds the write ends now; with ours closed, reading ends when the child's output does.
  out_write.reset();
  err_write.reset();
  if (rc != 0) return fail(errno_text(rc));
  return Started{pid, std::move(out_read), std::move(err_read)};
}

Result<ExitStatus> wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(errno_text(errno));
  }
  ExitStatus s;
  if (WIFEXITED(status)) s.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) s.signal = WTERMSIG(status);
  return s;
}

// Reads both pipes to their end without letting a full one block the other.
Result<void> drain(base::Fd& out_fd, base::Fd& err_fd, std::string& out, std::string& err) {
  struct pollfd fds[2] = {{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}};
  base::Fd* owners[2] = {&out_fd, &err_fd};
  std::string* sinks[2] = {&out, &err};
  int open_count = static_cast<bool>(out_fd) + static_cast<bool>(err_fd);
  char buffer[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        owners[i]->reset();
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  return {};
}

}  // namespace

Result<ExitStatus> run_and_wait(const ProcessSpec& spec) {
  ProcessSpec plain = spec;
  if (plain.out == Stdio::Capture) plain.out = Stdio::Null;
  if (plain.err == Stdio::Capture) plain.err = Stdio::Null;
  auto started = start(plain);
  if (!started) return std::unexpected(started.error());
  return wait_for(started->pid);
}

Result<Captured> run_and_capture(const ProcessSpec& spec) {
  auto started = start(spec);
  if (!started) return std::unexpected(started.error());
  Captured captured;
  auto drained = drain(started->out, started->err, captured.out, captured.err);
  auto status = wait_for(started->pid);
  if (!drained) return std::unexpected(drained.error());
  if (!status) return std::unexpected(status.error());
  captured.status = *status;
  return captured;
}

Result<void> spawn_detached(const ProcessSpec& spec) {
  ProcessSpec plain = spec;
  if (plain.out == Stdio::Capture) plain.out = Stdio::Null;
  if (plain.err == Stdio::Capture) plain.err = Stdio::Null;
  auto started = start(plain);
  if (!started) return std::unexpected(started.error());
  // The main loop collects the child when it ends; the watch goes with it.
  g_child_watch_add(started->pid, [](GPid pid, gint, gpointer) { g_spawn_close_pid(pid); }, nullptr);
  return {};
}

Result<std::string> current_executable() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n < 0) return fail(errno_text(errno));
  return std::string(path, static_cast<std::size_t>(n));
}

}  // namespace webshell
