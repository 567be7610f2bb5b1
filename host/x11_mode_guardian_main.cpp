// The display mode's guardian on X11, a program of its own: started by the show as it first
// switches a mode and told over a socket what it switches, it wakes only when the show has
// gone and, if the show did not put the desktop's mode back itself, does so through an X
// connection of its own, then ends. It loads nothing but libc and Xlib with RandR, so
// starting it costs the show next to nothing.
//
//   quillonbrasket-mode-guardian SOCKET_FD SHOW_PID     (started by the show only)
#include "host/x11_mode_guardian.h"

#include "support/log.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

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

static int guardian_x_error;

static int note_x_error(Display*, XErrorEvent* error)
{
    guardian_x_error = error->error_code;
    return 0;
}

// On the X display display_name, puts the CRTC back as the desktop had it, the screen at
// its size first, provided it still runs an 800x600 mode (else someone else has changed it
// since, and it is left alone). False, with the reason in failure_reason(), when the server
// cannot be reached or refuses.
static bool put_desktop_mode_back(const char* display_name, const GuardedCrtc& crtc)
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

// True when the arguments name a socket this process holds and the show as its parent:
// the guardian serves the process that started it and no other.
static bool started_by_the_show(int argc, char** argv, int* socket_fd, pid_t* show_pid)
{
    if (argc != 3)
        return false;
    char* end = nullptr;
    long fd = strtol(argv[1], &end, 10);
    if (end == argv[1] || *end || fd <= 2 || fd > 1024)
        return false;
    long pid = strtol(argv[2], &end, 10);
    if (end == argv[2] || *end || pid <= 1 || pid != (long)getppid())
        return false;
    int type = 0;
    socklen_t length = sizeof type;
    if (getsockopt((int)fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
        return false;
    *socket_fd = (int)fd;
    *show_pid = (pid_t)pid;
    return true;
}

int main(int argc, char** argv)
{
    int socket_fd = -1;
    pid_t show_pid = 0;
    if (!started_by_the_show(argc, argv, &socket_fd, &show_pid)) {
        fprintf(stderr, "%s: started by the show only, as it switches the display's mode\n", mode_guardian_program);
        return 2;
    }
    // Out of the terminal's session and process group (the show starts it in a session of
    // its own): Ctrl+C, Ctrl+\ and the terminal closing reach the show, never the guardian
    // first. Signals sent to it alone are ignored too; it ends when the show has.
    setsid();
    for (int signal_number : {SIGINT, SIGHUP, SIGQUIT, SIGTERM, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGUSR1, SIGUSR2})
        signal(signal_number, SIG_IGN);
    // No terminal input, no output but the one line on stderr should the restore fail, no
    // other descriptor of the show's, no hold on the folder it was started in.
    int nothing = open("/dev/null", O_RDWR);
    if (nothing >= 0) {
        dup2(nothing, 0);
        dup2(nothing, 1);
    }
    dup2(socket_fd, 3);
    socket_fd = 3;
    syscall(SYS_close_range, 4u, ~0u, 0u);
    // Named apart from the show in process lists.
    prctl(PR_SET_NAME, "qb-mode-guard");
    if (chdir("/") != 0) {
        // Staying where the show was started does no harm.
    }
    std::string line = read_until_the_show_has_gone(socket_fd, show_pid);
    std::string display;
    GuardedCrtc crtc{};
    if (read_mode_guardian_switching_line(line, &display, &crtc)) {
        alarm(guardian_restore_limit_s);
        if (!put_desktop_mode_back(display.c_str(), crtc))
            log_line("display: the show ended without putting the desktop's mode back on X display %s, and "
                     "neither could its guardian (%s)",
                     display.c_str(), failure_reason());
    }
    return 0;
}
