// The display mode's guardian on X11: started as the show first switches a mode and told over
// a socket what it switches, it wakes only when the show has gone and, if the show did not
// put the desktop's mode back itself, does so through an X connection of its own, then ends.
#include "host/x11_mode_guardian.h"

#include "support/log.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// The show's end of the socket; -1 without a guardian. Close-on-exec: a program the show
// started would otherwise hold it open, and the guardian would wait for that program too.
static int guardian_socket = -1;

// A guardian that cannot reach a hung X server gives up after this long, so it never
// outlives the show by more than the restore.
constexpr unsigned guardian_restore_limit_s = 5;

// The last whole line the show sent before it went: "switching ..." or "restored".
static std::string read_until_the_show_has_gone(int socket_fd, pid_t show_pid)
{
    // The show's pid as a file descriptor that turns readable when it exits: the guardian
    // also ends should another process have inherited the show's end of the socket.
    int show_fd = (int)syscall(SYS_pidfd_open, show_pid, 0);
    if (show_fd >= 0 && getppid() != show_pid) {
        close(show_fd);
        return "";
    }
    std::string received, last_line;
    for (;;) {
        pollfd watched[2] = {{socket_fd, POLLIN, 0}, {show_fd, POLLIN, 0}};
        int ready = poll(watched, show_fd >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            break;
        if (watched[0].revents) {
            char bytes[512];
            ssize_t count = read(socket_fd, bytes, sizeof bytes);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            received.append(bytes, (size_t)count);
            for (size_t end; (end = received.find('\n')) != std::string::npos; received.erase(0, end + 1))
                last_line = received.substr(0, end);
            continue;
        }
        if (watched[1].revents)
            break;
    }
    if (show_fd >= 0)
        close(show_fd);
    return last_line;
}

// Reads "switching DISPLAY crtc mode x y rotation screen_w screen_h mm_w mm_h n outputs...".
static bool parse_switching(const std::string& line, std::string* display, GuardedCrtc* crtc)
{
    char name[256];
    int consumed = 0, output_count = 0;
    if (sscanf(line.c_str(), "switching %255s %lu %lu %d %d %u %d %d %d %d %d%n", name, &crtc->crtc,
               &crtc->desktop_mode, &crtc->x, &crtc->y, &crtc->rotation, &crtc->screen_w, &crtc->screen_h,
               &crtc->screen_mm_w, &crtc->screen_mm_h, &output_count, &consumed) != 11 ||
        output_count < 0 || output_count > 64)
        return false;
    const char* rest = line.c_str() + consumed;
    for (int i = 0; i < output_count; i++) {
        char* end = nullptr;
        unsigned long output = strtoul(rest, &end, 10);
        if (end == rest)
            return false;
        crtc->outputs.push_back(output);
        rest = end;
    }
    *display = name;
    return true;
}

// The guardian's whole life, in the spawned process; never returns.
[[noreturn]] static void guard(int socket_fd, pid_t show_pid)
{
    // Out of the terminal's session and process group: Ctrl+C, Ctrl+\ and the terminal
    // closing reach the show, never the guardian first. Signals sent to it alone are
    // ignored too; it ends when the show has.
    setsid();
    for (int signal_number : {SIGINT, SIGHUP, SIGQUIT, SIGTERM, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGUSR1, SIGUSR2})
        signal(signal_number, SIG_IGN);
    // No terminal input, no output but the one line on stderr should the restore fail, no
    // other descriptor of the show's, no hold on the folder it was started in.
    // The socket goes out of the way first: started with stdin or stdout closed, the show
    // may have been given it as descriptor 0 or 1.
    int moved = fcntl(socket_fd, F_DUPFD, 10);
    if (moved >= 0) {
        close(socket_fd);
        socket_fd = moved;
    }
    int nothing = open("/dev/null", O_RDWR);
    if (nothing >= 0) {
        dup2(nothing, 0);
        dup2(nothing, 1);
    }
    dup2(socket_fd, 3);
    socket_fd = 3;
    syscall(SYS_close_range, 4u, ~0u, 0u);
    // Named once its descriptors are tidy (started, it bears the name of the program's file).
    prctl(PR_SET_NAME, "qb-mode-guard");
    if (chdir("/") != 0) {
        // Staying where the show was started does no harm.
    }
    std::string line = read_until_the_show_has_gone(socket_fd, show_pid);
    std::string display;
    GuardedCrtc crtc{};
    if (parse_switching(line, &display, &crtc)) {
        alarm(guardian_restore_limit_s);
        if (!guardian_put_desktop_mode_back(display.c_str(), crtc))
            log_line("display: the show ended without putting the desktop's mode back on X display %s, and "
                     "neither could its guardian (%s)", display.c_str(), failure_reason());
    }
    // _exit: no atexit handler, static destructor or sanitizer report of the show's runs here.
    _exit(0);
}

// Set in the guardian's environment only: "SOCKET_FD SHOW_PID".
static const char guardian_role_variable[] = "QB_MODE_GUARDIAN";
// Where the guardian finds its end of the socket.
constexpr int guardian_socket_fd = 20;

// True when this process was started by the show as its guardian: the variable names a
// socket this process holds and the show as its parent. Anything else is ignored.
static bool started_as_guardian(int* socket_fd, pid_t* show_pid)
{
    const char* role = getenv(guardian_role_variable);
    if (!role)
        return false;
    int fd = -1, consumed = 0;
    long pid = 0;
    bool ours = sscanf(role, "%d %ld%n", &fd, &pid, &consumed) == 2 && role[consumed] == 0 && fd > 2 &&
                pid > 1 && pid == (long)getppid();
    int type = 0;
    socklen_t length = sizeof type;
    ours = ours && getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
    unsetenv(guardian_role_variable);
    *socket_fd = fd;
    *show_pid = (pid_t)pid;
    return ours;
}

// Runs as the guardian when started as one; see x11_mode_guardian.h.
void start_mode_guardian()
{
    int role_socket = -1;
    pid_t show_pid = 0;
    if (started_as_guardian(&role_socket, &show_pid))
        guard(role_socket, show_pid);
}

// Starts the guardian: this program again, spawned (the show is paused only until the exec:
// no copy of its memory as a fork would make, and safe with threads running) with the role
// variable set, in a session of its own. Without it the show goes on unguarded.
static void spawn_mode_guardian()
{
    // A socket, not a pipe: a message sent after the guardian was killed fails with EPIPE
    // (MSG_NOSIGNAL) instead of killing the show with SIGPIPE. Both ends close on exec; the
    // guardian's copy of its end is made without that flag.
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return;
    std::string role = std::string(guardian_role_variable) + "=" + std::to_string(guardian_socket_fd) + " " +
                       std::to_string(getpid());
    std::vector<char*> environment;
    for (char** variable = environ; *variable; variable++)
        if (strncmp(*variable, guardian_role_variable, sizeof guardian_role_variable - 1) != 0 ||
            (*variable)[sizeof guardian_role_variable - 1] != '=')
            environment.push_back(*variable);
    environment.push_back(&role[0]);
    environment.push_back(nullptr);
    char name[] = "qb-mode-guard";
    char* arguments[] = {name, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], guardian_socket_fd);
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    int failed = posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, arguments, environment.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    if (failed) {
        close(ends[0]);
        return;
    }
    // Clear of 0, 1 and 2, which a show started with them closed would otherwise write to.
    guardian_socket = ends[0] > 2 ? ends[0] : fcntl(ends[0], F_DUPFD_CLOEXEC, 3);
    if (guardian_socket != ends[0])
        close(ends[0]);
}

static void send_line(const std::string& line)
{
    if (guardian_socket < 0)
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
    if (guardian_socket < 0)
        spawn_mode_guardian();
    // A name with a blank in it cannot be sent in one word, and no X display has one.
    if (!display_name || !*display_name || strpbrk(display_name, " \t\n"))
        return;
    char head[512];
    snprintf(head, sizeof head, "switching %s %lu %lu %d %d %u %d %d %d %d %d", display_name, crtc.crtc,
             crtc.desktop_mode, crtc.x, crtc.y, crtc.rotation, crtc.screen_w, crtc.screen_h, crtc.screen_mm_w,
             crtc.screen_mm_h, (int)crtc.outputs.size());
    std::string line = head;
    for (unsigned long output : crtc.outputs)
        line += " " + std::to_string(output);
    send_line(line + "\n");
}

// Tells the guardian there is nothing to put back; see x11_mode_guardian.h.
void tell_mode_guardian_restored()
{
    send_line("restored\n");
}

static int guardian_x_error;

static int note_x_error(Display*, XErrorEvent* error)
{
    guardian_x_error = error->error_code;
    return 0;
}

// Puts the desktop's mode back on the CRTC if it still runs an 800x600 mode; see
// x11_mode_guardian.h.
bool guardian_put_desktop_mode_back(const char* display_name, const GuardedCrtc& crtc)
{
    Display* x = XOpenDisplay(display_name);
    if (!x)
        return set_failure_reason("cannot connect to it");
    XSetErrorHandler(note_x_error);
    guardian_x_error = 0;
    Window root = DefaultRootWindow(x);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(x, root);
    XRRCrtcInfo* info = resources ? XRRGetCrtcInfo(x, resources, crtc.crtc) : nullptr;
    bool ok = true;
    if (!info) {
        ok = set_failure_reason("its RandR CRTC %lu is gone", crtc.crtc);
    } else if (info->mode && info->width == 800 && info->height == 600) {
        // The screen grows back first: the desktop's mode may not fit the smaller screen.
        XRRSetScreenSize(x, root, crtc.screen_w, crtc.screen_h, crtc.screen_mm_w, crtc.screen_mm_h);
        XRRFreeScreenResources(resources);
        resources = XRRGetScreenResourcesCurrent(x, root);
        std::vector<RROutput> outputs(crtc.outputs.begin(), crtc.outputs.end());
        Status status = RRSetConfigFailed;
        if (resources)
            status = XRRSetCrtcConfig(x, resources, crtc.crtc, CurrentTime, crtc.x, crtc.y, crtc.desktop_mode,
                                      (Rotation)crtc.rotation, outputs.data(), (int)outputs.size());
        XSync(x, False);
        if (status != RRSetConfigSuccess || guardian_x_error != 0)
            ok = set_failure_reason("RandR refused the desktop's mode (status %d, X error %d)", (int)status,
                                    guardian_x_error);
    }
    if (info)
        XRRFreeCrtcInfo(info);
    if (resources)
        XRRFreeScreenResources(resources);
    XCloseDisplay(x);
    return ok;
}
