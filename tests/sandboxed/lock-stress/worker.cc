// One process of the device-lock stress test (driver.py starts eight of them):
//
//   lock-stress-worker <id> <cycles> <log file> [<stall cycle> <stall phase>]
//
// Each cycle takes the device lock, reads the shared record from the Secret Service, writes it
// back with its counter (`updated_at`) one higher and releases the lock, all through the shared
// sign-in library as the shell uses it (the sign-in context's directory, vault and wait). Every
// step is one line appended to the common log with a CLOCK_MONOTONIC time stamp:
//   "<event> <id> <cycle> <ns> [<value>]"   event: enter, write, leave, timeout, fail, stall
// "write" is logged right after the store confirmed the write. With a stall cycle the worker
// stops inside the lock in that cycle, after the given phase ("enter", "read" or "write"), and
// waits there to be killed.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shared_signin/context.h"
#include "shared_signin/record.h"
#include "shared_signin/signin_dir.h"
#include "shared_signin/vault.h"

namespace {

constexpr char kUserId[] = "lock-stress";
constexpr char kToken[] = "lock-stress-token-0123456789";
// No request is sent: the cycles only take the lock and read and write the shared record.
constexpr char kPlatformBase[] = "https://app.quarn.example";

std::int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

class Log {
 public:
  explicit Log(const char* path) : fd_(::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)) {}
  bool ok() const { return fd_ >= 0; }
  // One write per line: lines of different processes never interleave in an O_APPEND file.
  void line(const char* event, int id, int cycle, const std::string& extra = {}) const {
    std::string text = std::string(event) + " " + std::to_string(id) + " " + std::to_string(cycle) + " " +
                       std::to_string(monotonic_ns());
    if (!extra.empty()) text += " " + extra;
    text += "\n";
    if (::write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
  }

 private:
  int fd_;
};

[[noreturn]] void stall(const Log& log, int id, int cycle) {
  log.line("stall", id, cycle);
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 6) {
    std::fprintf(stderr, "usage: %s <id> <cycles> <log> [<stall cycle> <enter|read|write>]\n", argv[0]);
    return 2;
  }
  const int id = std::atoi(argv[1]);
  const int cycles = std::atoi(argv[2]);
  const Log log(argv[3]);
  const int stall_cycle = argc == 6 ? std::atoi(argv[4]) : -1;
  const std::string stall_phase = argc == 6 ? argv[5] : "";
  if (!log.ok()) return 2;

  for (int cycle = 0; cycle < cycles;) {
    const shared_signin::SigninContext context = shared_signin::make_signin_context(kPlatformBase);
    auto lock = shared_signin::acquire_device_lock(context.directory, context.lock_wait);
    if (!lock) {
      if (lock.error().kind != shared_signin::LockFailure::Kind::TimedOut) {
        log.line("fail", id, cycle, "lock");
        return 1;
      }
      // A live holder past the wait, or a stale lock not old enough yet: try again, as a shell
      // would on its next attempt.
      log.line("timeout", id, cycle);
      continue;
    }
    log.line("enter", id, cycle);
    if (cycle == stall_cycle && stall_phase == "enter") stall(log, id, cycle);

    const auto read = shared_signin::read_shared_record(context.vault);
    if (!read) {
      log.line("fail", id, cycle, "read");
      return 1;
    }
    const std::int64_t counter = *read ? (*read)->updated_at : 0;
    if (cycle == stall_cycle && stall_phase == "read") stall(log, id, cycle);

    const auto record = shared_signin::make_shared_record(kUserId, kToken, counter + 1);
    if (const auto written = shared_signin::write_shared_record(context.vault, shared_signin::encode_shared_record(*record));
        !written) {
      log.line("fail", id, cycle, "write");
      return 1;
    }
    log.line("write", id, cycle, std::to_string(counter + 1));
    if (cycle == stall_cycle && stall_phase == "write") stall(log, id, cycle);

    log.line("leave", id, cycle);
    shared_signin::release_device_lock(*lock);
    ++cycle;
  }
  return 0;
}
