#include "webshell/runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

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

}  // namespace
