// Threads as the browser build answers them: the page runs on one thread (a build with
// workers would need the cross-origin isolation headers a plain static server does not
// send), so a thread the show starts runs to its end where it is started, and joining it
// returns at once. The show only starts threads for work it then waits for.
#include <pthread.h>

extern "C" {

// Runs start(arg) to its end and gives the thread a name that is not null.
int pthread_create(pthread_t* thread, const pthread_attr_t*, void* (*start)(void*), void* arg)
{
    static pthread_t next_name = 1;
    void* result = start(arg);
    (void)result;
    *thread = next_name++;
    return 0;
}

// The thread has already ended.
int pthread_join(pthread_t, void** result)
{
    if (result)
        *result = nullptr;
    return 0;
}

}  // extern "C"
