#pragma once
// Threads of the application: the main thread runs the GTK loop and every window call; a task
// pool runs asynchronous commands; a separate pool runs blocking jobs.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "webshell/result.h"

namespace webshell {

bool is_main_thread();

// What work for a window answers once that window has closed; work carried to the main thread
// answers it too once the loop has ended, since all of it is window work.
inline constexpr char kWindowClosed[] = "the window has been closed";

// Queues `fn` to run on the main thread and returns at once; on the main thread itself it runs
// at once. Never run on any other thread: work posted before the loop runs waits for it, and work
// posted once the loop has ended is dropped.
void post_to_main(std::function<void()> fn);

// Runs `fn` on the main thread and gives its result; runs it inline when already there. Once the
// event loop has ended it fails with the closed-window text instead of waiting forever; what `fn`
// throws comes back as an error.
Result<void> run_on_main(std::function<void()> fn);

// Timers of the main loop, for work that waits on the clock: no thread sleeps for them and none
// outlives the loop. From any thread; dropped, like posted work, once the loop has ended.
// `tick` runs on the main thread every `period`, the first time one period from now, until it
// answers false (or throws).
void every_on_main(std::chrono::milliseconds period, std::function<bool()> tick);
// `fn` runs once on the main thread after `delay`.
void after_on_main(std::chrono::milliseconds delay, std::function<void()> fn);

template <class T>
Result<T> call_on_main(std::function<Result<T>()> fn) {
  Result<T> out = fail(kWindowClosed);
  auto ran = run_on_main([&] { out = fn(); });
  if (!ran) return std::unexpected(ran.error());
  return out;
}

// Work that ran on a pool but produced no result (it failed, or the pool refused it).
struct JobFailure {
  std::string message;
};

class Runtime {
 public:
  // Runs `task` on the task pool (created on first use); nothing waits for it.
  static void spawn(std::function<void()> task);

  // Runs `job` on the blocking pool, then `then` with its result on the task pool. The task
  // that asked does not wait, so a long job never holds a task worker.
  template <class T>
  static void spawn_blocking(std::function<T()> job, std::function<void(std::expected<T, JobFailure>)> then) {
    auto shared_then = std::make_shared<std::function<void(std::expected<T, JobFailure>)>>(std::move(then));
    spawn_blocking_raw(
        [job = std::move(job), shared_then]() mutable {
          std::expected<T, JobFailure> result = job();
          spawn([shared_then, result = std::move(result)]() mutable { (*shared_then)(std::move(result)); });
        },
        [shared_then](JobFailure failure) {
          spawn([shared_then, failure = std::move(failure)]() mutable {
            (*shared_then)(std::unexpected(std::move(failure)));
          });
        });
  }

 private:
  static void spawn_blocking_raw(std::function<void()> job, std::function<void(JobFailure)> on_failure);
};

namespace detail {
// Called by the application when its loop starts and ends.
void mark_main_thread();
void mark_loop_ended();
}  // namespace detail

}  // namespace webshell
