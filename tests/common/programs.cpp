// The program runner of the tests, and the file and clock helpers that go with it.
#include "tests/common/programs.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

// Opens an output file for the program, writable by anyone (for as_nobody). -1 after a test
// failure.
static int open_output(const std::string& path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        ADD_FAILURE() << "cannot write " << path;
        return -1;
    }
    fchmod(fd, 0666);
    return fd;
}

// Starts a program in a folder with its output to files and the environment changed.
pid_t start_program(const std::vector<std::string>& argv, const ProgramSetup& setup)
{
    std::vector<std::string> env_text;
    for (char** e = environ; *e; e++) {
        bool dropped = false;
        for (const std::string& name : setup.env_unset)
            dropped = dropped || strncmp(*e, (name + "=").c_str(), name.size() + 1) == 0;
        for (const std::string& entry : setup.env_set)
            dropped = dropped || strncmp(*e, entry.c_str(), entry.find('=') + 1) == 0;
        if (!dropped)
            env_text.push_back(*e);
    }
    env_text.insert(env_text.end(), setup.env_set.begin(), setup.env_set.end());
    // User 65534's home is not its own (on Debian it is /nonexistent, which some daemons
    // create as root): Mesa would say it cannot make its shader cache there.
    if (setup.as_nobody && geteuid() == 0)
        env_text.push_back("MESA_SHADER_CACHE_DISABLE=true");
    std::vector<char*> env;
    for (std::string& entry : env_text)
        env.push_back(&entry[0]);
    env.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> arg_pointers;
    for (std::string& arg : args)
        arg_pointers.push_back(&arg[0]);
    arg_pointers.push_back(nullptr);

    int output = open_output(setup.output_path);
    int errors = setup.stderr_path.empty() ? output : open_output(setup.stderr_path);
    if (output < 0 || errors < 0) {
        close(output);
        close(errors);
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(output, 1);
        dup2(errors, 2);
        // Groups first, then the group, then the user: after setuid the rest is not allowed.
        if (setup.as_nobody && geteuid() == 0
            && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(125);
        if (!setup.dir.empty() && chdir(setup.dir.c_str()) != 0)
            _exit(126);
        if (setup.nice_increment != 0 && nice(setup.nice_increment) == -1)
            _exit(124);
        if (setup.ends_with_test && prctl(PR_SET_PDEATHSIG, SIGTERM) != 0)
            _exit(123);
        execve(arg_pointers[0], arg_pointers.data(), env.data());
        _exit(127);
    }
    close(output);
    if (errors != output)
        close(errors);
    EXPECT_GT(pid, 0) << "fork failed";
    return pid;
}

// True while the program runs.
bool program_running(pid_t pid, int* status)
{
    return pid > 0 && waitpid(pid, status, WNOHANG) == 0;
}

// Waits for the program to end; kills it after limit_s.
bool wait_program(pid_t pid, double limit_s, int* status)
{
    double until = now_s() + limit_s;
    while (now_s() < until) {
        if (waitpid(pid, status, WNOHANG) == pid)
            return true;
        pause_s(0.01);
    }
    stop_program(pid);
    return false;
}

// Kills the program and reaps it.
void stop_program(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// How a program ended, in words.
std::string describe_status(int status)
{
    if (WIFEXITED(status))
        return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    return "wait status " + std::to_string(status);
}

// The exit code, or 128 + the signal that ended the program.
int exit_code_of(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The whole file, byte for byte.
std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The non-blank lines of a text.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// Lines of a text that contain a phrase.
int count_lines_with(const std::string& text, const std::string& phrase)
{
    int count = 0;
    for (const std::string& line : lines_of(text))
        count += line.find(phrase) != std::string::npos;
    return count;
}

// A new folder under /tmp; see programs.h.
std::string make_scratch_folder(const std::string& name)
{
    std::string dir = "/tmp/" + name + "-XXXXXX";
    return mkdtemp(&dir[0]) ? dir : "";
}

// Removes a folder and its contents; see programs.h.
bool remove_folder(const std::string& dir)
{
    if (dir.empty())
        return true;
    std::error_code failed;
    std::filesystem::remove_all(dir, failed);
    if (failed) {
        // A test may have taken its own rights away from something in it: given back first.
        (void)system(("chmod -R u+rwX '" + dir + "' 2>/dev/null").c_str());
        failed.clear();
        std::filesystem::remove_all(dir, failed);
    }
    return !failed;
}

// Seconds of a monotonic clock.
double now_s()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Sleeps for the given seconds.
void pause_s(double seconds)
{
    if (seconds > 0)
        usleep(useconds_t(seconds * 1e6));
}
