// Weston desktops for the end-to-end tests.
#include "tests/common/weston.h"

#include <X11/Xutil.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// A file that cannot be opened reads as empty text, so a log Weston has not written yet looks the
// same as one that says nothing.
static std::string read_all(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// True when the pixel in the middle of the screen is no longer black: Weston's window starts
// black, and the shell's background is not.
static bool desktop_drawn(Display* x)
{
    int w = DisplayWidth(x, DefaultScreen(x)), h = DisplayHeight(x, DefaultScreen(x));
    // One pixel is enough, and taken from the root window it shows what the windows above it have
    // drawn there.
    XImage* image = XGetImage(x, DefaultRootWindow(x), w / 2, h / 2, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return false;
    // The mask keeps the 24 colour bits, so a set padding byte does not count: 0xff000000 is still
    // black.
    bool drawn = (XGetPixel(image, 0, 0) & 0xffffff) != 0;
    XDestroyImage(image);
    return drawn;
}

// The X display XWayland listens on, from Weston's log; empty until it says so.
static std::string xwayland_display(const std::string& log)
{
    const std::string said = "xserver listening on display ";
    size_t at = log.find(said);
    if (at == std::string::npos)
        return "";
    // "xserver listening on display :1" and a newline give ":1". With no space or newline after
    // the name, the length is huge and substr stops at the end of the log.
    size_t end = log.find_first_of(" \n", at + said.size());
    return log.substr(at + said.size(), end - at - said.size());
}

// What has been started is recorded in desktop as it goes. After a failure Weston may still be
// running and its folder still there, so stop_weston is needed then too.
bool start_weston(WestonDesktop* desktop, int width, int height, int scale, bool with_xwayland, std::string* why)
{
    // The X screen is counted in real pixels, while Weston is given the unscaled size and the
    // scale: 640 by 480 at scale 2 needs "1280x960x24".
    std::string screen = std::to_string(width * scale) + "x" + std::to_string(height * scale) + "x24";
    if (!start_xvfb(&desktop->screen, screen.c_str(), why))
        return false;
    char dir[] = "/tmp/qb-weston-XXXXXX";
    if (!mkdtemp(dir)) {
        *why = "no runtime folder for weston";
        return false;
    }
    desktop->runtime_dir = dir;
    chmod(dir, 0700);
    desktop->socket = "qb-wayland";
    std::string log_path = desktop->runtime_dir + "/weston.log";
    std::vector<std::string> command = {"weston",
                                        "--backend=x11-backend.so",
                                        "--use-pixman",
                                        "--no-config",
                                        "--idle-time=0",
                                        "--width=" + std::to_string(width),
                                        "--height=" + std::to_string(height),
                                        "--scale=" + std::to_string(scale),
                                        "--socket=" + desktop->socket,
                                        "--log=" + log_path};
    if (with_xwayland)
        command.push_back("--xwayland");
    // These pointers lead into the strings of command, which must not change from here until
    // execvp has used them.
    std::vector<char*> argv;
    for (std::string& word : command)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    desktop->pid = fork();
    if (desktop->pid == 0) {
        int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 0);
        dup2(quiet, 1);
        dup2(quiet, 2);
        setenv("DISPLAY", desktop->screen.name.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", desktop->runtime_dir.c_str(), 1);
        // An inherited WAYLAND_DISPLAY would name the compositor of the session the tests run in.
        unsetenv("WAYLAND_DISPLAY");
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. _exit skips the exit handlers and buffered output copied
        // from the test process; the parent's loop then sees the child end.
        _exit(127);
    }
    if (desktop->pid < 0) {
        *why = "cannot start weston";
        return false;
    }
    // Up within 20 s even on a busy machine: its shell has drawn and XWayland is announced.
    for (int attempt = 0; attempt < 400; attempt++) {
        if (waitpid(desktop->pid, nullptr, WNOHANG) == desktop->pid) {
            // Already reaped, so the number may go to another process: 0 keeps stop_weston from
            // signalling it.
            desktop->pid = 0;
            *why = "weston ended at start-up: " + read_all(log_path);
            return false;
        }
        bool listening = access((desktop->runtime_dir + "/" + desktop->socket).c_str(), F_OK) == 0;
        std::string xdisplay = with_xwayland ? xwayland_display(read_all(log_path)) : "";
        if (listening && (!with_xwayland || !xdisplay.empty()) && desktop_drawn(desktop->screen.x)) {
            if (!with_xwayland)
                return true;
            // The first client's connection makes Weston start XWayland.
            desktop->xwayland.name = xdisplay;
            // Up to 200 tries 50 ms apart, about 10 s on top of the wait for Weston itself.
            for (int tries = 0; tries < 200 && !desktop->xwayland.x; tries++)
                if (!(desktop->xwayland.x = XOpenDisplay(xdisplay.c_str())))
                    usleep(50000);
            if (!desktop->xwayland.x)
                *why = "cannot connect to XWayland on " + xdisplay;
            return desktop->xwayland.x != nullptr;
        }
        usleep(50000);
    }
    *why = "weston did not come up: " + read_all(log_path);
    return false;
}

// Taken down in reverse order of dependence: the XWayland connection, Weston which serves it, the
// screen Weston draws on, then the folder with its socket and log.
void stop_weston(WestonDesktop* desktop)
{
    stop_x_server(&desktop->xwayland);
    if (desktop->pid > 0) {
        kill(desktop->pid, SIGTERM);
        // Reaped before the screen goes, so Weston does not lose its display while shutting down.
        waitpid(desktop->pid, nullptr, 0);
    }
    desktop->pid = 0;
    stop_x_server(&desktop->screen);
    if (!desktop->runtime_dir.empty())
        (void)system(("rm -rf '" + desktop->runtime_dir + "'").c_str());
    desktop->runtime_dir.clear();
}
