// Work beside the calling thread in a browser page, which has one thread: each task runs to
// its end where it is started, so there is never one to wait for; see workers.h.
#include "platform/workers.h"

// Runs task to its end.
void start_worker(void (*task)())
{
    task();
}

// Every task has already ended.
void join_workers() {}
