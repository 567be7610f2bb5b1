// Running a program from a test (the show, the capture tool, the tools they need), with a
// time limit; and the small helpers that go with it: the text of a file and the clock.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// Where and how a program runs.
struct ProgramSetup {
    std::string dir;                     // working folder; empty: the test's own
    std::string output_path;             // stdout, and stderr unless stderr_path is given
    std::string stderr_path;             // stderr on its own; empty: with stdout
    std::vector<std::string> env_set;    // "NAME=value" entries put in the environment
    std::vector<std::string> env_unset;  // names taken out of the inherited environment
    bool as_nobody = false;              // as the unprivileged user 65534, when run as root
    int nice_increment = 0;              // lower priority, so it cannot starve the test
    bool ends_with_test = false;         // sent SIGTERM if the test process dies first (a
                                         // server a crashed or aborted test leaves behind)
};

// Starts argv (the program's path first) as set up; its pid, or -1 after a test failure.
pid_t start_program(const std::vector<std::string>& argv, const ProgramSetup& setup);

// Waits for the program to end, up to limit_s; true with its wait status in *status, or
// false after killing it.
bool wait_program(pid_t pid, double limit_s, int* status);
// True while the program runs; *status gets the wait status once it has ended.
bool program_running(pid_t pid, int* status);
// Kills the program and waits for it.
void stop_program(pid_t pid);

// How a program ended, for failure messages: "exit code N" or "signal N (name)".
std::string describe_status(int status);
// The exit code of a wait status; 128 + the signal for a program a signal ended.
int exit_code_of(int status);

// The whole file as text; empty when it cannot be read.
std::string read_text(const std::string& path);
// Lines of a text, without their newline characters; blank lines dropped.
std::vector<std::string> lines_of(const std::string& text);
// How many lines of a text contain phrase.
int count_lines_with(const std::string& text, const std::string& phrase);

// A new empty folder /tmp/NAME-XXXXXX; its path, or empty when none can be made.
std::string make_scratch_folder(const std::string& name);
// Removes a folder and everything in it, whatever modes a test left in it; nothing for an
// empty path. False when something of it is left.
bool remove_folder(const std::string& dir);

// Seconds of a monotonic clock.
double now_s();
// Sleeps for the given seconds; nothing for zero or less.
void pause_s(double seconds);
