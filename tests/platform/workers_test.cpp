// The workers of the platform the tests run on (platform/workers.h): each task runs beside
// the thread that started it, and join_workers returns once every one has ended.
#include "platform/workers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

constexpr int task_count = 3;

static std::mutex task_lock;
static std::condition_variable task_changed;
static bool tasks_released;  // the test let the tasks go on
static int tasks_beside;     // tasks that saw the release while they waited for it
static int tasks_ended;

// Waits for the test to let it go, which it does only once every task is started: a task
// run where it is started never sees that.
static void waiting_task()
{
    std::unique_lock<std::mutex> hold(task_lock);
    if (task_changed.wait_for(hold, std::chrono::seconds(10), [] { return tasks_released; }))
        tasks_beside++;
    // Long enough that a join not waiting for it returns first.
    hold.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    hold.lock();
    tasks_ended++;
}

// Two rounds: the threads the first join ended are let go, so the second starts afresh.
TEST(Workers, TasksRunBesideTheCallerAndTheJoinWaitsForEveryOne)
{
    join_workers();  // nothing started yet: returns at once
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        {
            std::lock_guard<std::mutex> hold(task_lock);
            tasks_released = false;
            tasks_beside = 0;
            tasks_ended = 0;
        }
        for (int i = 0; i < task_count; i++)
            start_worker(waiting_task);
        {
            std::lock_guard<std::mutex> hold(task_lock);
            tasks_released = true;
        }
        task_changed.notify_all();
        join_workers();
        std::lock_guard<std::mutex> hold(task_lock);
        EXPECT_EQ(tasks_beside, task_count);
        EXPECT_EQ(tasks_ended, task_count);
    }
}
