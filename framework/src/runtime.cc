#include "webshell/runtime.h"

#include <glib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace webshell {
namespace {

std::thread::id g_main_thread;
std::atomic<bool> g_loop_ended{false};

// Runs `fn` and gives the text of whatever it threw: nothing may unwind into GLib's frames or
// out of a worker thread, and one failed piece of work must not take the process with it.
std::optional<std::string> run_guarded(const std::function<void()>& fn) {
  try {
    fn();
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("an unknown exception");
  }
}

Result<void> run_guarded_call(const std::function<void()>& fn) {
  if (auto thrown = run_guarded(fn)) {
    g_warning("main thread: a call failed: %s", thrown->c_str());
    return fail("a call on the main thread failed: " + *thrown);
  }
  return {};
}

// Calls that wait for the main thread; failed all at once when the loop ends, so no waiter hangs.
// A call that has started on the main thread always finishes there: only a call that has not
// started yet can be failed, so a waiter never returns while its function still runs.
struct PendingCall {
  enum : int { kWaiting, kRunning, kFinished };
  std::function<void()> fn;
  std::promise<Result<void>> done;
  std::atomic<int> state{kWaiting};

  void run() {
    int expected = kWaiting;
    if (!state.compare_exchange_strong(expected, kRunning)) return;
    Result<void> result = run_guarded_call(fn);
    state = kFinished;
    done.set_value(std::move(result));
  }
  void abandon() {
    int expected = kWaiting;
    if (state.compare_exchange_strong(expected, kFinished)) done.set_value(fail(kWindowClosed));
  }
};

std::mutex g_pending_mutex;
std::set<std::shared_ptr<PendingCall>> g_pending;

void run_posted_now(const std::function<void()>& fn) {
  if (auto thrown = run_guarded(fn)) g_warning("main thread: posted work failed: %s", thrown->c_str());
}

gboolean run_posted(gpointer data) {
  run_posted_now(*static_cast<std::function<void()>*>(data));
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// A pool of worker threads that grows on demand up to `max_threads`; idle workers above the
// minimum leave after a while. Pools live for the whole process and are never destroyed.
class ThreadPool {
 public:
  // `spin`: how long a worker that has just finished a job looks for the next one before it
  // sleeps (see work()).
  ThreadPool(const char* name, std::size_t min_threads, std::size_t max_threads, std::chrono::microseconds spin)
      : name_(name), min_(min_threads), max_(max_threads), spin_(spin) {}

  bool post(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    // A worker woken for a job queued earlier still counts as idle until it takes that job, so
    // idle workers are enough only while there are more of them than jobs waiting.
    if (idle_ <= queue_.size() && threads_ < max_) {
      try {
        std::thread([this] { work(); }).detach();
        ++threads_;
        ++idle_;  // counted from its start, so the next post sees it
      } catch (const std::system_error&) {
        if (threads_ == 0) return false;
      }
    }
    queue_.push_back(std::move(job));
    queued_.store(queue_.size(), std::memory_order_release);
    // A spinning worker takes a job without being woken; a sleeping one is woken for every job
    // that the spinning ones do not cover.
    if (queue_.size() > spinning_) cv_.notify_one();
    return true;
  }

 private:
  // `idle_` counts this worker whenever it runs no job.
  void work() {
    std::unique_lock lock(mutex_);
    bool just_worked = false;
    while (true) {
      if (just_worked && spin_.count() > 0 && queue_.empty()) spin(lock);
      const bool got = cv_.wait_for(lock, std::chrono::seconds(10), [this] { return !queue_.empty(); });
      if (!got) {
        if (threads_ > min_) {
          --threads_;
          --idle_;
          return;
        }
        just_worked = false;
        continue;
      }
      --idle_;
      {
        auto job = std::move(queue_.front());
        queue_.pop_front();
        queued_.store(queue_.size(), std::memory_order_release);
        lock.unlock();
        if (auto thrown = run_guarded(job)) g_warning("%s: a job failed: %s", name_, thrown->c_str());
      }  // the job's captures go before the lock is taken again
      lock.lock();
      ++idle_;
      just_worked = true;
    }
  }

  // Work often comes in chains (a task hands a job to the blocking pool and its continuation
  // comes back a few microseconds later): waking a sleeping thread costs far more than that, so
  // a worker that has just finished looks for the next job for a short while first. Entered and
  // left with the lock held; while it spins, post() leaves one job per spinning worker unwoken.
  void spin(std::unique_lock<std::mutex>& lock) {
    ++spinning_;
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + spin_;
    while (queued_.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    lock.lock();
    --spinning_;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  const char* name_;
  std::size_t min_, max_;
  const std::chrono::microseconds spin_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t spinning_ = 0;
  std::atomic<std::size_t> queued_{0};  // queue_.size(), for spinning workers to read unlocked
};

ThreadPool& task_pool() {
  static ThreadPool* pool = [] {
    const std::size_t n = std::max<std::size_t>(2, std::thread::hardware_concurrency());
    // Tasks spin: their continuations come back from the blocking pool.
    return new ThreadPool("task pool", 0, n, std::chrono::microseconds(100));
  }();
  return *pool;
}

ThreadPool& blocking_pool() {
  static ThreadPool* pool = new ThreadPool("blocking pool", 0, 64, std::chrono::microseconds(0));
  return *pool;
}

}  // namespace

namespace detail {
void mark_main_thread() {
  g_main_thread = std::this_thread::get_id();
  g_loop_ended = false;
}

void mark_loop_ended() {
  g_loop_ended = true;
  std::set<std::shared_ptr<PendingCall>> pending;
  {
    std::lock_guard lock(g_pending_mutex);
    pending.swap(g_pending);
  }
  for (const auto& call : pending) call->abandon();
}
}  // namespace detail

bool is_main_thread() { return std::this_thread::get_id() == g_main_thread; }

void post_to_main(std::function<void()> fn) {
  if (g_loop_ended) return;
  if (is_main_thread()) {
    run_posted_now(fn);
    return;
  }
  // Queued even while nothing owns the main context (before the loop runs, once it has returned):
  // handed over in place then, the work would run on this thread.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), delete_posted);
}

Result<void> run_on_main(std::function<void()> fn) {
  if (is_main_thread()) return run_guarded_call(fn);
  if (g_loop_ended) return fail(kWindowClosed);
  auto call = std::make_shared<PendingCall>();
  call->fn = std::move(fn);
  auto future = call->done.get_future();
  {
    std::lock_guard lock(g_pending_mutex);
    g_pending.insert(call);
  }
  post_to_main([call] {
    call->run();
    std::lock_guard lock(g_pending_mutex);
    g_pending.erase(call);
  });
  if (g_loop_ended) call->abandon();
  return future.get();
}

void every_on_main(std::chrono::milliseconds period, std::function<bool()> tick) {
  if (g_loop_ended) return;
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(period.count()),
      [](gpointer data) -> gboolean {
        bool again = false;
        if (auto thrown = run_guarded([&] { again = (*static_cast<std::function<bool()>*>(data))(); }))
          g_warning("main thread: a timer failed: %s", thrown->c_str());
        return again ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      new std::function<bool()>(std::move(tick)), [](gpointer data) { delete static_cast<std::function<bool()>*>(data); });
}

void after_on_main(std::chrono::milliseconds delay, std::function<void()> fn) {
  every_on_main(delay, [fn = std::move(fn)] {
    fn();
    return false;
  });
}

void Runtime::spawn(std::function<void()> task) {
  if (!task_pool().post(std::move(task))) {
    // No worker could be started at all: the work is dropped, as a runtime without threads would.
    g_warning("task pool: no worker thread could be started");
  }
}

void Runtime::spawn_blocking_raw(std::function<void()> job, std::function<void(JobFailure)> on_failure) {
  auto shared_failure = std::make_shared<std::function<void(JobFailure)>>(std::move(on_failure));
  const bool queued = blocking_pool().post([job = std::move(job), shared_failure]() mutable {
    try {
      job();
    } catch (const std::exception& e) {
      (*shared_failure)(JobFailure{std::string("blocking job failed: ") + e.what()});
    } catch (...) {
      (*shared_failure)(JobFailure{"blocking job failed"});
    }
  });
  if (!queued) (*shared_failure)(JobFailure{"blocking pool: no worker thread could be started"});
}

}  // namespace webshell
