// The show's command line, then the show; the process's entry itself is the platform's
// (linux_main.cpp, windows_main.cpp).
#include "host/show.h"
#include "host/show_options.h"
#include "host/window.h"

#include <cstdio>
#include <string>

// Runs the show, or answers --help, --version or --list-displays. A bad option or value
// gets one line naming it and the usage, exit status 2, and nothing is started. Returns
// only then; the show itself ends the process.
int show_main(int argc, char** argv)
{
    ShowOptions options;
    std::string error;
    if (!parse_show_options(argc, argv, &options, &error)) {
        // In one write: see log_line.
        fputs(("quillonbrasket: " + error + "\n" + show_usage_line).c_str(), stderr);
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
    return demo_main(options);
}
