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
#include <cstring>
#include <map>

extern char** environ;

namespace webshell {
namespace {

std::string system_text(int error) { return std::strerror(error); }

struct Started {
  pid_t pid = -1;
  int out = -1;  // read ends of captured streams
  int err = -1;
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
  if (holds_nul(spec)) return fail(system_text(EINVAL));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  const auto close_all = [&] {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      if (fd >= 0) close(fd);
  };
  const auto wire = [&](Stdio mode, int target, int (&pipe_fds)[2]) -> int {
    if (mode == Stdio::Null || (mode == Stdio::Capture && target == STDIN_FILENO)) {
      return posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == STDIN_FILENO ? O_RDONLY : O_WRONLY,
                                              0);
    }
    if (mode == Stdio::Capture) {
      if (pipe2(pipe_fds, O_CLOEXEC) != 0) return errno;
      return posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], target);
    }
    return 0;
  };
  int rc = wire(spec.in, STDIN_FILENO, out_pipe);  // never a pipe for stdin
  if (rc == 0) rc = wire(spec.out, STDOUT_FILENO, out_pipe);
  if (rc == 0) rc = wire(spec.err, STDERR_FILENO, err_pipe);
  if (rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    close_all();
    return fail(system_text(rc));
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
  if (out_pipe[1] >= 0) close(out_pipe[1]);
  if (err_pipe[1] >= 0) close(err_pipe[1]);
  if (rc != 0) {
    if (out_pipe[0] >= 0) close(out_pipe[0]);
    if (err_pipe[0] >= 0) close(err_pipe[0]);
    return fail(system_text(rc));
  }
  return Started{pid, out_pipe[0], err_pipe[0]};
}

Result<ExitStatus> wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(system_text(errno));
  }
  ExitStatus s;
  if (WIFEXITED(status)) s.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) s.signal = WTERMSIG(status);
  return s;
}

// Reads both pipes to their end without letting a full one block the other.
Result<void> drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = (out_fd >= 0) + (err_fd >= 0);
  char buffer[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return fail(system_text(errno));
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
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
  if (n < 0) return fail(system_text(errno));
  return std::string(path, static_cast<std::size_t>(n));
}

}  // namespace webshell
