// X servers of the end-to-end tests and what the tests ask of them.
#include "tests/common/x_server.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

static const char show_title[] = "holmquaver/quillonbrasket";

// Windows of the show come and go while the tests look at them; a request about one that
// has just gone is no failure of the test.
static int ignore_x_error(Display*, XErrorEvent*)
{
    return 0;
}

// Starts an X server on a display number it picks and connects to it.
bool start_x_server(XServer* server, std::vector<std::string> command, std::string* why)
{
    int ready[2];
    if (pipe(ready) != 0) {
        *why = "no pipe for " + command[0];
        return false;
    }
    command.insert(command.end(), {"-displayfd", std::to_string(ready[1]), "-nolisten", "tcp", "-noreset"});
    std::vector<char*> argv;
    for (std::string& word : command)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    server->pid = fork();
    if (server->pid == 0) {
        close(ready[0]);
        int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 0);
        dup2(quiet, 1);
        dup2(quiet, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(ready[1]);
    std::string number;
    if (server->pid > 0) {
        // The number comes first, the newline in a second write: read up to the newline,
        // or the server's second write fails and it quits.
        char c;
        while (read(ready[0], &c, 1) == 1 && c != '\n')
            number += c;
    }
    close(ready[0]);
    if (number.empty()) {
        *why = command[0] + " did not start";
        return false;
    }
    server->name = ":" + number;
    for (int attempt = 0; attempt < 100 && !server->x; attempt++)
        if (!(server->x = XOpenDisplay(server->name.c_str())))
            usleep(50000);
    if (!server->x) {
        *why = "cannot connect to " + command[0] + " on " + server->name;
        return false;
    }
    XSetErrorHandler(ignore_x_error);
    return true;
}

// Starts Xvfb with one screen of the given size and depth.
bool start_xvfb(XServer* server, const char* screen, std::string* why)
{
    return start_x_server(server, {"Xvfb", "-screen", "0", screen}, why);
}

// Closes the connection and ends the server.
void stop_x_server(XServer* server)
{
    if (server->x)
        XCloseDisplay(server->x);
    server->x = nullptr;
    if (server->pid > 0) {
        kill(server->pid, SIGTERM);
        waitpid(server->pid, nullptr, 0);
    }
    server->pid = 0;
    server->name.clear();
}

// Width and height of the root window, after the requests sent so far are through.
std::pair<int, int> screen_size(Display* x)
{
    XSync(x, False);
    Window root;
    int at_x, at_y;
    unsigned width, height, border, depth;
    XGetGeometry(x, DefaultRootWindow(x), &root, &at_x, &at_y, &width, &height, &border, &depth);
    return {int(width), int(height)};
}

// The screen's size and the lit outputs, each with its mode's size and its place.
std::string output_layout(Display* x)
{
    std::pair<int, int> size = screen_size(x);
    std::string layout = std::to_string(size.first) + "x" + std::to_string(size.second) + ":";
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(x, DefaultRootWindow(x));
    for (int i = 0; resources && i < resources->noutput; i++) {
        XRROutputInfo* output = XRRGetOutputInfo(x, resources, resources->outputs[i]);
        XRRCrtcInfo* crtc = output && output->crtc ? XRRGetCrtcInfo(x, resources, output->crtc) : nullptr;
        if (crtc && crtc->mode)
            layout += std::string(" ") + output->name + " " + std::to_string(crtc->width) + "x"
                + std::to_string(crtc->height) + "+" + std::to_string(crtc->x) + "+" + std::to_string(crtc->y);
        if (crtc)
            XRRFreeCrtcInfo(crtc);
        if (output)
            XRRFreeOutputInfo(output);
    }
    if (resources)
        XRRFreeScreenResources(resources);
    return layout;
}

// One row or column of the root window's pixels.
std::vector<uint32_t> screen_line(Display* x, int x0, int y0, int length, bool across)
{
    std::vector<uint32_t> pixels;
    XImage* image =
        XGetImage(x, DefaultRootWindow(x), x0, y0, across ? length : 1, across ? 1 : length, AllPlanes, ZPixmap);
    if (!image)
        return pixels;
    for (int i = 0; i < length; i++)
        pixels.push_back(XGetPixel(image, across ? i : 0, across ? 0 : i) & 0xffffff);
    XDestroyImage(image);
    return pixels;
}

std::vector<uint32_t> screen_area(Display* x, int x0, int y0, int width, int height)
{
    std::vector<uint32_t> pixels;
    XImage* image = XGetImage(x, DefaultRootWindow(x), x0, y0, width, height, AllPlanes, ZPixmap);
    if (!image)
        return pixels;
    pixels.resize(size_t(width) * height);
    bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
    for (int y = 0; y < height; y++) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(image->data + y * image->bytes_per_line);
        for (int x_pos = 0; x_pos < width; x_pos++)
            pixels[size_t(y) * width + x_pos] = (direct ? row[x_pos] : XGetPixel(image, x_pos, y)) & 0xffffff;
    }
    XDestroyImage(image);
    return pixels;
}

bool dummy_xorg_available()
{
    return getuid() == 0 && access("/usr/lib/xorg/modules/drivers/dummy_drv.so", R_OK) == 0
        && system("command -v Xorg > /dev/null") == 0;
}

bool start_dummy_xorg(XServer* server, const std::string& dir, std::string* why)
{
    // The configuration is the one tests/bench/mode_restore.sh starts its server with.
    return start_x_server(server, {"Xorg", "-config", QB_XORG_DUMMY_CONF, "-logfile", dir + "/xorg.log"}, why);
}

// True when no pixel of the pointer's cursor image has any alpha.
bool cursor_hidden(Display* x)
{
    XFixesCursorImage* cursor = XFixesGetCursorImage(x);
    if (!cursor)
        return false;
    bool hidden = true;
    for (int i = 0; i < cursor->width * cursor->height; i++)
        if ((cursor->pixels[i] >> 24) & 0xff)
            hidden = false;
    XFree(cursor);
    return hidden;
}

// The mapped window titled as the show's among the children of a window and, where a window
// manager has put it into a frame, their children; 0 if there is none.
static Window find_titled_window(Display* x, Window parent_window, int depth)
{
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(x, parent_window, &root, &parent, &children, &count))
        return 0;
    for (unsigned i = 0; i < count && !found; i++) {
        char* title = nullptr;
        XWindowAttributes attributes;
        if (XFetchName(x, children[i], &title) && title && strcmp(title, show_title) == 0
            && XGetWindowAttributes(x, children[i], &attributes) && attributes.map_state == IsViewable)
            found = children[i];
        if (title)
            XFree(title);
    }
    for (unsigned i = 0; i < count && !found && depth > 0; i++)
        found = find_titled_window(x, children[i], depth - 1);
    if (children)
        XFree(children);
    return found;
}

// The mapped top-level window titled as the show's, framed or not; 0 if there is none.
Window find_show_window(Display* x)
{
    return find_titled_window(x, DefaultRootWindow(x), 1);
}
