// Child programs on Linux: posix_spawnp, a pipe and waitpid; see process.h.
#include "platform/process.h"

#include "support/failure_reason.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

const char ffmpeg_install_hint[] = "Debian: apt-get install ffmpeg";

extern char** environ;

// posix_spawnp with the pipe's read end as the child's stdin, in its own process group.
bool start_program_with_input(const std::vector<std::string>& args, ChildProgram* child, int* input_fd, bool* not_found,
                              const std::string& error_path)
{
    *not_found = false;
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    for (std::string& a : copies)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        return set_failure_reason("cannot make a pipe: %s", strerror(errno));
    // A larger pipe than the default 64 KB, where the system allows it: a video frame of
    // megabytes then goes through in a few writes rather than hundreds, each waking the
    // reader. Without it the pipe works as well, only more slowly.
    fcntl(pipe_fds[1], F_SETPIPE_SZ, 1 << 20);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
    if (!error_path.empty())
        posix_spawn_file_actions_addopen(&actions, 2, error_path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    // The child runs in its own process group: a Ctrl-C reaches only this process, which
    // then stops the child itself.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t no_signals;
    sigemptyset(&no_signals);
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    pid_t pid = -1;
    int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(pipe_fds[0]);
    if (error != 0) {
        close(pipe_fds[1]);
        *not_found = error == ENOENT;
        return set_failure_reason("%s", strerror(error));
    }
    // A reader that went away must show up as a failed write, not end the process.
    signal(SIGPIPE, SIG_IGN);
    *child = pid;
    *input_fd = pipe_fds[1];
    return true;
}

// waitpid, through interruptions.
ChildEnd wait_program(ChildProgram child)
{
    int status = 0;
    while (waitpid(pid_t(child), &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        return ChildEnd{true, WEXITSTATUS(status)};
    return ChildEnd{false, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

// SIGTERM.
void stop_program(ChildProgram child)
{
    kill(pid_t(child), SIGTERM);
}

// SIGKILL.
void kill_program(ChildProgram child)
{
    kill(pid_t(child), SIGKILL);
}

// kill with no signal: it fails with ESRCH only when no such process exists (EPERM: it
// exists, but belongs to another user).
bool process_running(int pid)
{
    return pid > 0 && (kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// The CPUs of the process's affinity mask, which taskset, cgroups' cpusets and container
// limits narrow.
int usable_processor_count()
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0)
        return 1;
    int count = CPU_COUNT(&cpus);
    return count > 0 ? count : 1;
}
