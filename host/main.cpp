// The show's process entry: the command line, then the show.
#include "host/host.h"
#include "host/desktop.h"
#include "host/show_options.h"

// On Windows SDL's header renames main, and SDL's own entry hands over to it.
#include <SDL.h>

#include <cstdio>
#include <string>

// Runs the show, or answers --help, --version or --list-displays. A bad option or value
// gets one line naming it and the usage, exit status 2, and nothing is started.
int main(int argc, char** argv)
{
    ShowOptions options;
    std::string error;
    if (!parse_show_options(argc, argv, &options, &error)) {
        fprintf(stderr, "quillonbrasket: %s\n%s", error.c_str(), show_usage_line);
        return 2;
    }
    if (options.help) {
        fputs(show_help_text, stdout);
        return 0;
    }
    if (options.version) {
        printf("quillonbrasket %s\n", QB_VERSION);
        return 0;
    }
    if (options.list_displays) {
        skip_compose_table();
        return list_displays();
    }
    demo_main(options);
}
