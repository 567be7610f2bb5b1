// The show's process entry: it takes no arguments and reads no configuration.
#include "host/host.h"

// Runs the show; it never returns.
int main()
{
    demo_main();
}
