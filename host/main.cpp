// The show's process entry: it takes no arguments and reads no configuration.
#include "host/host.h"

int main()
{
    demo_main();
}
