// The show's process entry on Linux: argv is UTF-8 already.
#include "host/show.h"

int main(int argc, char** argv)
{
    return show_main(argc, argv);
}
