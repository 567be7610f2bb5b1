// Work beside the calling thread on Linux and Windows: a thread of its own for each task;
// see workers.h.
#include "platform/workers.h"

#include <thread>
#include <vector>

// The threads started and not yet joined; only the starting thread touches the list.
static std::vector<std::thread> workers;

// Starts task on a new thread.
void start_worker(void (*task)())
{
    workers.emplace_back(task);
}

// Joins every thread started.
void join_workers()
{
    for (std::thread& worker : workers)
        worker.join();
    workers.clear();
}
