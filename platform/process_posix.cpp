// The process on Linux (and, where it applies, in the browser build's POSIX layer): see
// process.h.
#include "platform/process.h"

#include "support/failure_reason.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static double timespec_ms(const timespec& t)
{
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Milliseconds of CLOCK_MONOTONIC.
double monotonic_clock_ms()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return timespec_ms(now);
}

// Seconds since the epoch.
double wall_clock_s()
{
    timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    return wall.tv_sec + wall.tv_nsec / 1e9;
}

// CPU time of the process and of this thread.
void cpu_time_ms(double* process_ms, double* thread_ms)
{
    timespec cpu, thread_cpu;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &thread_cpu);
    *process_ms = timespec_ms(cpu);
    *thread_ms = timespec_ms(thread_cpu);
}

// The kernel's start time of the process (in 10 ms ticks) against the boot clock.
double ms_since_process_start()
{
    FILE* stat = fopen("/proc/self/stat", "r");
    if (!stat)
        return -1;
    char text[1024];
    size_t size = fread(text, 1, sizeof text - 1, stat);
    fclose(stat);
    text[size] = '\0';
    // Field 22, start time in clock ticks since boot, counted after the ")" that ends the
    // command name (which may itself hold spaces).
    const char* at = nullptr;
    for (const char* p = text; *p; p++)
        if (*p == ')')
            at = p;
    unsigned long long start_ticks = 0;
    if (!at
        || sscanf(at + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                  &start_ticks)
            != 1)
        return -1;
    timespec boot;
    clock_gettime(CLOCK_BOOTTIME, &boot);
    return timespec_ms(boot) - start_ticks * 1e3 / sysconf(_SC_CLK_TCK);
}

static volatile sig_atomic_t quit_flag;
static void (*quit_callback)(int);

static void on_quit_signal(int signal_number)
{
    quit_flag = 1;
    if (quit_callback)
        quit_callback(signal_number);
}

// SIGINT, SIGTERM and SIGHUP set the quit request: the terminal the program was started
// from closing is no crash, the program ends as asked to.
void catch_quit_requests(void (*on_request)(int way))
{
    quit_callback = on_request;
    struct sigaction action = {};
    action.sa_handler = on_quit_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

// Whether SIGINT, SIGTERM or SIGHUP came.
bool quit_requested()
{
    return quit_flag != 0;
}

// setenv without overwriting.
void set_environment_default(const char* name, const char* value)
{
    setenv(name, value, 0);
}

// /proc/self/exe.
std::string executable_path()
{
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return "";
    exe[n] = '\0';
    return exe;
}

// realpath.
bool resolved_path(const std::string& path, std::string* resolved)
{
    char* text = realpath(path.c_str(), nullptr);
    if (!text)
        return false;
    *resolved = text;
    free(text);
    return true;
}

// A path from "/".
bool path_is_absolute(const std::string& path)
{
    return !path.empty() && path[0] == '/';
}

// getcwd, sized to fit however deep.
std::string working_directory()
{
    char* directory = getcwd(nullptr, 0);
    if (!directory)
        return "";
    std::string text = directory;
    free(directory);
    return text;
}

// TMPDIR, else /tmp.
std::string temporary_files_folder()
{
    const char* tmp = getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// mkdtemp under temporary_files_folder().
bool make_temporary_folder(const char* prefix, std::string* made)
{
    std::string pattern = temporary_files_folder() + "/" + prefix + "-XXXXXX";
    if (!mkdtemp(&pattern[0]))
        return set_failure_reason("cannot make a temporary folder '%s': %s", pattern.c_str(), strerror(errno));
    *made = pattern;
    return true;
}

// A symbolic link.
bool link_folder(const std::string& target, const std::string& link_path)
{
    if (symlink(target.c_str(), link_path.c_str()) != 0)
        return set_failure_reason("%s", strerror(errno));
    return true;
}

// unlink.
void remove_folder_link(const std::string& link_path)
{
    unlink(link_path.c_str());
}

// mkdir.
bool make_folder(const std::string& path)
{
    return mkdir(path.c_str(), 0755) == 0;
}

// O_EXCL, close-on-exec.
int create_new_file(const std::string& path)
{
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

// rename.
bool replace_file(const std::string& from_path, const std::string& to_path)
{
    if (rename(from_path.c_str(), to_path.c_str()) != 0)
        return set_failure_reason("%s", strerror(errno));
    return true;
}

// Read-only, close-on-exec, non-blocking (a FIFO named like a file cannot hang the open).
int open_file_for_reading(const char* path)
{
    return open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

// pread.
bool read_file_at(int fd, int64_t offset, void* bytes, size_t size)
{
    return offset >= 0 && pread(fd, bytes, size, off_t(offset)) == (ssize_t)size;
}

// fstat.
bool open_file_kind(int fd, PathKind* kind, int64_t* size_bytes)
{
    struct stat info;
    if (fstat(fd, &info) != 0)
        return false;
    *kind = S_ISREG(info.st_mode) ? path_regular_file : S_ISDIR(info.st_mode) ? path_folder : path_other;
    *size_bytes = *kind == path_regular_file ? int64_t(info.st_size) : 0;
    return true;
}

// read, until the file ends.
int64_t read_file_bytes(int fd, void* bytes, size_t size)
{
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, static_cast<uint8_t*>(bytes) + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += size_t(n);
    }
    return int64_t(got);
}

// close.
void close_file(int fd)
{
    close(fd);
}

// argv as it came.
std::vector<std::string> program_arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

// isatty.
bool stderr_is_terminal()
{
    return isatty(STDERR_FILENO) != 0;
}

// getpid.
int process_id()
{
    return int(getpid());
}

// _exit.
void exit_process_now(int code)
{
    _exit(code);
}
