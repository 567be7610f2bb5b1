// The show's process entry: it takes no arguments and reads no configuration.
#include "host/host.h"
#include "host/x11_mode_guardian.h"

// Runs the show; it never returns.
int main()
{
    // First, while the process is small and has one thread: the guardian is a fork of it.
    start_mode_guardian();
    demo_main();
}
