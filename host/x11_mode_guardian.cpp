// The show's side of the display mode's guardian on X11: it starts the guardian program as
// it first switches a mode, and tells it what it switches and when it has put it back.
#include "host/x11_mode_guardian.h"

#include "support/log.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

extern char** environ;

// The show's end of the socket; -1 without a guardian. Close-on-exec: a program the show
// started would otherwise hold it open, and the guardian would wait for that program too.
static int guardian_socket = -1;

// Where the guardian's end of the socket lies in the guardian.
constexpr int guardian_socket_fd = 20;

// The guardian program: next to the show (a build folder), else where the install puts it
// relative to the show. Empty, with the reason in failure_reason(), when there is none.
static std::string find_guardian_program()
{
    char program[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0) {
        set_failure_reason("the show's own file is unknown (%s)", strerror(errno));
        return "";
    }
    program[length] = 0;
    std::string folder(program, strrchr(program, '/') ? strrchr(program, '/') - program : 0);
    std::string candidates[] = {folder + "/" + mode_guardian_program, folder + "/" + QB_GUARDIAN_FROM_PROGRAM};
    for (const std::string& candidate : candidates)
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    set_failure_reason("no %s next to the show or at %s", mode_guardian_program, candidates[1].c_str());
    return "";
}

// Starts the guardian beside the show (spawned: the show is paused only until the exec, and
// it is safe with threads running), in a session of its own. Without it the show goes on
// unguarded, and says so.
static void spawn_mode_guardian()
{
    std::string program = find_guardian_program();
    if (program.empty()) {
        log_line("display: the desktop's mode is not guarded should the show be killed or crash: %s", failure_reason());
        return;
    }
    // A socket, not a pipe: a message sent after the guardian was killed fails with EPIPE
    // (MSG_NOSIGNAL) instead of killing the show with SIGPIPE. Both ends close on exec; the
    // guardian's copy of its end is made without that flag.
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        log_line("display: the desktop's mode is not guarded should the show be killed or crash: no socket "
                 "for its guardian (%s)",
                 strerror(errno));
        return;
    }
    std::string socket_argument = std::to_string(guardian_socket_fd), show_argument = std::to_string(getpid());
    char* arguments[] = {&program[0], &socket_argument[0], &show_argument[0], nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], guardian_socket_fd);
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    int failed = posix_spawn(&pid, program.c_str(), &actions, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    if (failed) {
        close(ends[0]);
        log_line("display: the desktop's mode is not guarded should the show be killed or crash: %s: %s",
                 program.c_str(), strerror(failed));
        return;
    }
    // Clear of 0, 1 and 2, which a show started with them closed would otherwise write to.
    guardian_socket = ends[0] > 2 ? ends[0] : fcntl(ends[0], F_DUPFD_CLOEXEC, 3);
    if (guardian_socket != ends[0])
        close(ends[0]);
}

static void send_line(const std::string& line)
{
    if (guardian_socket < 0 || line.empty())
        return;
    // One short write: the guardian reads whole lines, and a lost guardian changes nothing.
    if (send(guardian_socket, line.data(), line.size(), MSG_NOSIGNAL) != (ssize_t)line.size()) {
        close(guardian_socket);
        guardian_socket = -1;
    }
}

// Tells the guardian what is about to be switched; see x11_mode_guardian.h.
void tell_mode_guardian_switching(const char* display_name, const GuardedCrtc& crtc)
{
    // Tried once: a missing guardian is said once, and a lost one is not started again.
    static bool started = false;
    if (!started) {
        started = true;
        spawn_mode_guardian();
    }
    send_line(mode_guardian_switching_line(display_name, crtc));
}

// Tells the guardian there is nothing to put back; see x11_mode_guardian.h.
void tell_mode_guardian_restored()
{
    send_line("restored\n");
}
