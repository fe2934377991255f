#include "console/worker.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "console/console.h"
#include "job/fine_timer.h"
#include "job/job.h"

namespace kaviro::cli {

namespace {

// How often the waiting thread looks for an interrupt.
constexpr auto kInterruptPoll = std::chrono::milliseconds(20);

}  // namespace

bool RunWorker(const WriteContext& write, const std::function<void()>& body,
               const std::function<void(Interrupt)>& onInterrupt) {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  InterruptWatch interrupts;
  std::thread worker([&] {
    {
      // The whole procedure, so that every way it ends lets the timer go.
      const FineTimer timer;
      body();
    }
    std::lock_guard lock(mutex);
    done = true;
    ended.notify_all();
  });
  bool aborted = false;
  std::unique_lock lock(mutex);
  while (!ended.wait_for(lock, kInterruptPoll, [&] { return done; })) {
    // Before the worker's first step an abort would be cleared again.
    if (!aborted && interrupts.Raised() && write.job->busy.load() == 1) {
      lock.unlock();
      if (onInterrupt) onInterrupt(interrupts.Which());
      AbortWrite(write);
      aborted = true;
      lock.lock();
    }
  }
  lock.unlock();
  worker.join();
  return aborted;
}

}  // namespace kaviro::cli
