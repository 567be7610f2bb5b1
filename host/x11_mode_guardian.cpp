// The display mode's guardian on X11: forked at start, told over a socket what the show
// switches, it wakes only when the show has gone and, if the show did not put the desktop's
// mode back itself, does so through an X connection of its own, then ends.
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
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

// The show's end of the socket; -1 without a guardian. Close-on-exec: a program the show
// started would otherwise hold it open, and the guardian would wait for that program too.
static int guardian_socket = -1;

// A guardian that cannot reach a hung X server gives up after this long, so it never
// outlives the show by more than the restore.
constexpr unsigned guardian_restore_limit_s = 5;

// Whether SDL may pick its X11 driver: SDL_VIDEODRIVER unset, or naming x11.
static bool x11_may_be_used()
{
    const char* display = getenv("DISPLAY");
    if (!display || !*display)
        return false;
    const char* driver = getenv("SDL_VIDEODRIVER");
    return !driver || !*driver || strstr(driver, "x11");
}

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

// The guardian's whole life, in the forked child; never returns.
[[noreturn]] static void guard(int socket_fd, pid_t show_pid)
{
    // Out of the terminal's session and process group: Ctrl+C, Ctrl+\ and the terminal
    // closing reach the show, never the guardian first. Signals sent to it alone are
    // ignored too; it ends when the show has.
    setsid();
    for (int signal_number : {SIGINT, SIGHUP, SIGQUIT, SIGTERM, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGUSR1, SIGUSR2})
        signal(signal_number, SIG_IGN);
    prctl(PR_SET_NAME, "qb-mode-guard");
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

// Forks the guardian when an X display may be used; see x11_mode_guardian.h.
void start_mode_guardian()
{
    if (guardian_socket >= 0 || !x11_may_be_used())
        return;
    // A socket, not a pipe: a message sent after the guardian was killed fails with EPIPE
    // (MSG_NOSIGNAL) instead of killing the show with SIGPIPE.
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return;
    pid_t show_pid = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        close(ends[0]);
        guard(ends[1], show_pid);
    }
    close(ends[1]);
    if (pid < 0) {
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
