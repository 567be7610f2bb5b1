// The show's process entry: it takes no arguments and reads no configuration.
#include "host/host.h"

// On Windows SDL's header renames main, and SDL's own entry hands over to it.
#include <SDL.h>

// Runs the show; it never returns. The arguments are not read; SDL's entry wants this form.
int main(int, char**)
{
    demo_main();
}
