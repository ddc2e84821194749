#include "webshell/runtime.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/glib_ptr.h"

namespace {

using namespace std::chrono_literals;
using webshell::JobFailure;
using webshell::Runtime;

// Long enough that only a job that never got a worker misses it.
constexpr auto kPatience = 10s;

struct Pool {
  const char* name;
  std::function<void(std::function<void()>)> post;
};

// The two pools, each given a plain job; the blocking pool's answer is not looked at.
const Pool kPools[] = {
    {"task pool", [](std::function<void()> job) { Runtime::spawn(std::move(job)); }},
    {"blocking pool",
     [](std::function<void()> job) {
       Runtime::spawn_blocking<int>(
           [job = std::move(job)] {
             job();
             return 0;
           },
           [](std::expected<int, JobFailure>) {});
     }},
};

// Runs first in its process (ctest starts each test alone), so each pool starts with no worker
// and the warm-up leaves exactly one idle.
TEST(Pools, AJobPostedRightAfterABlockingOneDoesNotWaitForIt) {
  for (const Pool& pool : kPools) {
    std::promise<void> warmed;
    pool.post([&warmed] { warmed.set_value(); });
    ASSERT_EQ(warmed.get_future().wait_for(kPatience), std::future_status::ready) << pool.name;
    std::this_thread::sleep_for(100ms);  // the warm-up worker goes back to waiting

    std::promise<void> release, quick;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> blocker_done;
    pool.post([released, &blocker_done] {
      released.wait();
      blocker_done.set_value();
    });
    pool.post([&quick] { quick.set_value(); });
    EXPECT_EQ(quick.get_future().wait_for(kPatience), std::future_status::ready) << pool.name;
    release.set_value();
    ASSERT_EQ(blocker_done.get_future().wait_for(kPatience), std::future_status::ready) << pool.name;
  }
}

// A worker that has just finished a job looks for the next one for a moment before it sleeps;
// the jobs posted in that moment must still each get a worker of their own. The two jobs are
// posted the instant the previous job ends, again and again, so that some land while its worker
// is still looking, with sleeping workers beside it.
TEST(Pools, JobsPostedAsAWorkerFinishesDoNotWaitForEachOther) {
  for (const Pool& pool : kPools) {
    {
      std::promise<void> release;
      std::shared_future<void> released = release.get_future().share();
      std::vector<std::future<void>> started;
      for (int i = 0; i < 4; ++i) {
        auto promise = std::make_shared<std::promise<void>>();
        started.push_back(promise->get_future());
        pool.post([promise, released] {
          promise->set_value();
          released.wait();
        });
      }
      for (auto& s : started) ASSERT_EQ(s.wait_for(kPatience), std::future_status::ready) << pool.name;
      release.set_value();
    }
    std::this_thread::sleep_for(50ms);  // four idle workers now
    for (int round = 0; round < 50; ++round) {
      std::atomic<bool> ended{false};
      pool.post([&ended] { ended.store(true); });
      while (!ended.load()) {
      }
      std::promise<void> release, quick, blocker_done;
      std::shared_future<void> released = release.get_future().share();
      pool.post([released, &blocker_done] {
        released.wait();
        blocker_done.set_value();
      });
      pool.post([&quick] { quick.set_value(); });
      // Far below the time a sleeping worker takes to look again on its own.
      EXPECT_EQ(quick.get_future().wait_for(3s), std::future_status::ready) << pool.name << ", round " << round;
      release.set_value();
      ASSERT_EQ(blocker_done.get_future().wait_for(kPatience), std::future_status::ready) << pool.name;
    }
  }
}

// Something a job may throw, and how a blocking job's failure then reads.
struct Thrown {
  const char* name;
  std::function<void()> raise;
  const char* failure;
};

const Thrown kThrown[] = {
    {"a standard exception", [] { throw std::runtime_error("boom"); }, "blocking job failed: boom"},
    {"a bare value", [] { throw 7; }, "blocking job failed"},
};

TEST(Pools, AJobThatThrowsLeavesThePoolRunningLaterJobs) {
  for (const Thrown& thrown : kThrown) {
    for (const Pool& pool : kPools) {
      pool.post(thrown.raise);
      std::promise<void> later;
      pool.post([&later] { later.set_value(); });
      EXPECT_EQ(later.get_future().wait_for(kPatience), std::future_status::ready) << pool.name << ", " << thrown.name;
    }
  }
}

TEST(Pools, ABlockingJobThatThrowsIsAnsweredWithItsFailure) {
  for (const Thrown& thrown : kThrown) {
    std::promise<std::string> answer;
    Runtime::spawn_blocking<int>(
        [&thrown]() -> int {
          thrown.raise();
          return 0;
        },
        [&answer](std::expected<int, JobFailure> result) {
          answer.set_value(result ? "ok" : result.error().message);
        });
    auto answered = answer.get_future();
    ASSERT_EQ(answered.wait_for(kPatience), std::future_status::ready) << thrown.name;
    EXPECT_EQ(answered.get(), thrown.failure);
  }
}

TEST(Pools, AnAnswerThatThrowsLeavesTheTaskPoolRunningLaterJobs) {
  Runtime::spawn_blocking<int>([] { return 1; }, [](std::expected<int, JobFailure>) { throw std::runtime_error("boom"); });
  std::promise<void> later;
  Runtime::spawn_blocking<int>([] { return 2; }, [&later](std::expected<int, JobFailure>) { later.set_value(); });
  EXPECT_EQ(later.get_future().wait_for(kPatience), std::future_status::ready);
}

// Runs `fn` on a thread of its own and gives its result; the thread is never joined, so a call
// that never returns fails its test instead of hanging the run.
template <class F>
auto on_worker(F fn) {
  auto result = std::make_shared<std::promise<decltype(fn())>>();
  auto future = result->get_future();
  std::thread([result, fn = std::move(fn)]() mutable { result->set_value(fn()); }).detach();
  return future;
}

// The application's loop in miniature: this thread is the main thread and runs the default
// context, as the application does, until the test quits it or a guard expires (which fails).
class MainLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    webshell::detail::mark_main_thread();
    loop_ = base::GRef<GMainLoop>::adopt(g_main_loop_new(nullptr, FALSE));
  }
  void TearDown() override {
    webshell::detail::mark_loop_ended();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    loop_ = {};
  }

  // False when the guard had to end the loop.
  bool run() {
    struct Guard {
      GMainLoop* loop;
      bool expired = false;
    } guard{loop_.get()};
    const guint id = g_timeout_add_seconds(
        10,
        [](gpointer data) -> gboolean {
          auto* g = static_cast<Guard*>(data);
          g->expired = true;
          g_main_loop_quit(g->loop);
          return G_SOURCE_REMOVE;
        },
        &guard);
    g_main_loop_run(loop_.get());
    if (!guard.expired) g_source_remove(id);
    return !guard.expired;
  }
  // From any thread.
  void quit() const { webshell::post_to_main([loop = loop_] { g_main_loop_quit(loop.get()); }); }

  base::GRef<GMainLoop> loop_;
};

TEST_F(MainLoop, WorkThatThrowsLeavesTheLoopRunning) {
  for (const Thrown& thrown : kThrown) {
    auto posted = on_worker([this, &thrown] {
      webshell::post_to_main(thrown.raise);
      quit();  // reached only if the loop is still there to run it
      return true;
    });
    EXPECT_TRUE(run()) << thrown.name;
    ASSERT_EQ(posted.wait_for(kPatience), std::future_status::ready);
  }
}

TEST_F(MainLoop, ACallThatThrowsIsAnsweredWithAnError) {
  const struct {
    std::function<void()> raise;
    const char* error;
  } cases[] = {
      {[] { throw std::runtime_error("boom"); }, "a call on the main thread failed: boom"},
      {[] { throw 7; }, "a call on the main thread failed: an unknown exception"},
  };
  for (const auto& c : cases) {
    // From a worker, through the loop, and on the main thread itself, where it runs at once.
    auto from_worker = on_worker([this, raise = c.raise] {
      auto result = webshell::call_on_main<int>([&raise]() -> webshell::Result<int> {
        raise();
        return 1;
      });
      quit();
      return result;
    });
    EXPECT_TRUE(run()) << c.error;
    ASSERT_EQ(from_worker.wait_for(kPatience), std::future_status::ready) << c.error;
    const auto worker_result = from_worker.get();
    ASSERT_FALSE(worker_result) << c.error;
    EXPECT_EQ(worker_result.error().message, c.error);

    const auto here = webshell::run_on_main(c.raise);
    ASSERT_FALSE(here) << c.error;
    EXPECT_EQ(here.error().message, c.error);
  }
}

// The loop's timers: every tick on the main thread; a repeating timer ends when its tick answers
// false or throws, a one-shot runs once, and each lets go of its work when it ends.
TEST_F(MainLoop, TimersTickOnTheMainThreadUntilTheyEnd) {
  struct Ticks {
    int count = 0;
    bool elsewhere = false;
    void tick() {
      ++count;
      elsewhere = elsewhere || !webshell::is_main_thread();
    }
  };
  auto repeating = std::make_shared<Ticks>();
  auto throwing = std::make_shared<Ticks>();
  auto once = std::make_shared<Ticks>();
  webshell::every_on_main(5ms, [repeating] {
    repeating->tick();
    return repeating->count < 3;
  });
  webshell::every_on_main(5ms, [throwing]() -> bool {
    throwing->tick();
    throw std::runtime_error("boom");
  });
  webshell::after_on_main(5ms, [once] { once->tick(); });
  // Ends the loop once every timer has let go of its work: none can tick again.
  webshell::every_on_main(20ms, [&] {
    if (repeating.use_count() > 1 || throwing.use_count() > 1 || once.use_count() > 1) return true;
    g_main_loop_quit(loop_.get());
    return false;
  });
  EXPECT_TRUE(run()) << "a timer kept its work";
  for (const auto& [name, ticks, expected] : {std::tuple{"repeating", repeating.get(), 3},
                                              std::tuple{"throwing", throwing.get(), 1},
                                              std::tuple{"once", once.get(), 1}}) {
    EXPECT_EQ(ticks->count, expected) << name;
    EXPECT_FALSE(ticks->elsewhere) << name;
  }
}

// Where posted work ran: nowhere yet, on the main thread, or elsewhere.
struct RanOn {
  std::atomic<int> where{0};
  enum { kNowhere, kMain, kElsewhere };
  void record() { where = webshell::is_main_thread() ? kMain : kElsewhere; }
};

// Both ways of carrying work to the main thread, each from a worker; the answer is the call's
// error text, or "" when it ran (a plain post has no answer, so it is never refused in words).
const struct Carrier {
  const char* name;
  std::function<std::string(std::shared_ptr<RanOn>)> carry;
  const char* refused;
} kCarriers[] = {
    {"a call",
     [](std::shared_ptr<RanOn> ran) {
       const auto result = webshell::run_on_main([ran] { ran->record(); });
       return result ? std::string() : result.error().message;
     },
     "the window has been closed"},
    {"a post",
     [](std::shared_ptr<RanOn> ran) {
       webshell::post_to_main([ran] { ran->record(); });
       return std::string();
     },
     ""},
};

TEST_F(MainLoop, WorkPostedBeforeTheLoopRunsWaitsForItsMainThread) {
  for (const Carrier& carrier : kCarriers) {
    auto ran = std::make_shared<RanOn>();
    auto posted = std::make_shared<std::promise<void>>();
    auto answer = on_worker([this, ran, posted, carry = carrier.carry] {
      posted->set_value();
      auto text = carry(ran);
      quit();
      return text;
    });
    posted->get_future().wait();
    std::this_thread::sleep_for(100ms);  // the worker has carried its work by now
    EXPECT_TRUE(run()) << carrier.name;
    ASSERT_EQ(answer.wait_for(kPatience), std::future_status::ready) << carrier.name;
    EXPECT_EQ(answer.get(), "") << carrier.name;
    EXPECT_EQ(ran->where, RanOn::kMain) << carrier.name;
  }
}

// The loop has returned but the layer has not yet heard of it: nothing owns the main context, and
// work carried there in that moment must neither run on the worker nor keep a caller waiting.
TEST_F(MainLoop, WorkPostedAsTheLoopEndsIsRefusedAndNeverRunsOnTheWorker) {
  for (const Carrier& carrier : kCarriers) {
    webshell::detail::mark_main_thread();
    g_idle_add(
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_.get());
    ASSERT_TRUE(run());

    auto ran = std::make_shared<RanOn>();
    auto posted = std::make_shared<std::promise<void>>();
    auto answer = on_worker([ran, posted, carry = carrier.carry] {
      posted->set_value();
      return carry(ran);
    });
    posted->get_future().wait();
    answer.wait_for(1s);  // a call waits here for the end of the loop to be marked
    webshell::detail::mark_loop_ended();
    ASSERT_EQ(answer.wait_for(kPatience), std::future_status::ready) << carrier.name;
    EXPECT_EQ(answer.get(), carrier.refused) << carrier.name;
    EXPECT_EQ(ran->where, RanOn::kNowhere) << carrier.name;
  }
}

}  // namespace
