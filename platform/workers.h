// Work beside the calling thread, for work the caller then waits for. One room per platform
// implements every function here and the build picks it: workers_threads.cpp (Linux and
// Windows: a thread of its own for each task), workers_web.cpp (a browser page has one
// thread, since threads there need cross-origin isolation headers a plain static web host
// does not send: each task runs to its end where it is started).
#pragma once

// Starts task() beside the calling thread; where the platform has one thread, runs it to
// its end before returning. Called by start_loading_assets.
void start_worker(void (*task)());
// Waits until every task start_worker started has ended. Called by load_assets.
void join_workers();
