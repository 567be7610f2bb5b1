// What the window layer asks of an X server directly, past SDL: whether it is XWayland, which
// output the show belongs on, and the switch of that output to 800x600 and back. The switch
// is RandR's own: one CRTC changes, the other outputs stay where they are, and the screen
// is sized to what the outputs then cover. Kept apart from the rest of the host because
// Xlib's names clash with the show's.
#include "host/x11_desktop.h"
#include "host/x11_mode_guardian.h"
#include "support/log.h"
#include "timeline/timeline.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

static Display* x;  // the show's own connection, open from the first question to the exit

// The output the show belongs on, its CRTC as the desktop had it, and the screen's size.
static RROutput show_output;
static RRCrtc show_crtc;
static int crtc_x, crtc_y;
static RRMode desktop_mode;
static Rotation desktop_rotation;
static std::vector<RROutput> crtc_outputs;
static RRMode mode_800x600;
static int screen_w, screen_h, screen_mm_w, screen_mm_h;
static bool switched;

static int x_error_code;

static int note_x_error(Display*, XErrorEvent* error)
{
    x_error_code = error->error_code;
    return 0;
}

static bool x_lost;  // the show's own connection has broken: nothing more goes through it

// Whether the server has closed the connection on socket fd (its end gone), without
// reading anything from it.
static bool connection_closed(int fd)
{
    pollfd watch = {fd, POLLIN, 0};
    if (poll(&watch, 1, 0) <= 0)
        return false;
    if (watch.revents & (POLLHUP | POLLERR))
        return true;
    char byte;
    return (watch.revents & POLLIN) && recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Called by Xlib when a connection to the X server breaks (the server gone, the connection
// killed), for SDL's connection and the show's own alike. Xlib's own handler would end the
// process with status 1; the show leaves through its one way out instead, with code 0.
// Xlib has marked the connection broken, so the calls the way out makes on it return at
// once; on a connection that still works (only SDL's was killed) the mode goes back.
static int end_show_on_lost_connection(Display* display)
{
    static bool told;
    if (!told) {
        told = true;
        log_line("window: the connection to the X server %s is lost; the show ends", DisplayString(display));
    }
    // The show's own connection goes with the server: then there is no mode to put back,
    // and asking would only break it here again.
    if (x && (display == x || connection_closed(ConnectionNumber(x))))
        x_lost = true;
    restore_and_exit();
}

static double refresh_hz(const XRRModeInfo& mode)
{
    double dots = double(mode.hTotal) * mode.vTotal;
    return dots > 0 ? mode.dotClock / dots : 0;
}

static const XRRModeInfo* find_mode(XRRScreenResources* resources, RRMode id)
{
    for (int i = 0; i < resources->nmode; i++)
        if (resources->modes[i].id == id)
            return &resources->modes[i];
    return nullptr;
}

// The output's 800x600 mode nearest the refresh rate of the desktop's mode; 0 if none.
static RRMode pick_800x600(XRRScreenResources* resources, XRROutputInfo* output, double desktop_hz)
{
    RRMode best = 0;
    double best_gap = 0;
    for (int i = 0; i < output->nmode; i++) {
        const XRRModeInfo* mode = find_mode(resources, output->modes[i]);
        if (!mode || mode->width != 800 || mode->height != 600 || (mode->modeFlags & RR_Interlace))
            continue;
        double gap = std::fabs(refresh_hz(*mode) - desktop_hz);
        if (!best || gap < best_gap) {
            best = mode->id;
            best_gap = gap;
        }
    }
    return best;
}

// Learns the output the show belongs on (the primary, else the first one lit) from the
// X server named by DISPLAY; all false when it cannot be reached or has no RandR.
XDesktop read_x_desktop(const SDL_Rect* display_bounds)
{
    XDesktop desktop = {};
    // SDL's video is up on X11 by now; its handlers, set as it started, are replaced.
    XSetIOErrorHandler(end_show_on_lost_connection);
    if (!x)
        x = XOpenDisplay(nullptr);
    if (!x)
        return desktop;
    int opcode, first_event, first_error;
    // Newer XWayland servers announce themselves; every one names its outputs XWAYLAND<n>.
    desktop.xwayland = XQueryExtension(x, "XWAYLAND", &opcode, &first_event, &first_error);
    if (!XRRQueryExtension(x, &first_event, &first_error))
        return desktop;
    Window root = DefaultRootWindow(x);
    screen_w = DisplayWidth(x, DefaultScreen(x));
    screen_h = DisplayHeight(x, DefaultScreen(x));
    screen_mm_w = DisplayWidthMM(x, DefaultScreen(x));
    screen_mm_h = DisplayHeightMM(x, DefaultScreen(x));
    RROutput primary = XRRGetOutputPrimary(x, root);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(x, root);
    // Pass 0 looks for the primary (or the output at display_bounds), pass 1 for the first lit.
    int passes = display_bounds ? 1 : 2;
    for (int pass = 0; pass < passes && resources && !desktop.has_output; pass++) {
        for (int i = 0; i < resources->noutput && !desktop.has_output; i++) {
            XRROutputInfo* output = XRRGetOutputInfo(x, resources, resources->outputs[i]);
            if (!output)
                continue;
            if (strncmp(output->name, "XWAYLAND", 8) == 0)
                desktop.xwayland = true;
            bool wanted = pass == 0 && !display_bounds ? resources->outputs[i] == primary : output->crtc != 0;
            XRRCrtcInfo* crtc = wanted && output->crtc ? XRRGetCrtcInfo(x, resources, output->crtc) : nullptr;
            if (crtc && display_bounds && (crtc->x != display_bounds->x || crtc->y != display_bounds->y)) {
                XRRFreeCrtcInfo(crtc);
                crtc = nullptr;
            }
            if (crtc && crtc->mode) {
                desktop.has_output = true;
                desktop.output_x = crtc->x;
                desktop.output_y = crtc->y;
                desktop.output_w = int(crtc->width);
                desktop.output_h = int(crtc->height);
                show_output = resources->outputs[i];
                show_crtc = output->crtc;
                crtc_x = crtc->x;
                crtc_y = crtc->y;
                desktop_mode = crtc->mode;
                desktop_rotation = crtc->rotation;
                crtc_outputs.assign(crtc->outputs, crtc->outputs + crtc->noutput);
                const XRRModeInfo* current = find_mode(resources, crtc->mode);
                desktop.runs_800x600 = current && current->width == 800 && current->height == 600;
                mode_800x600 = pick_800x600(resources, output, current ? refresh_hz(*current) : 0);
                desktop.offers_800x600 = mode_800x600 != 0;
            }
            if (crtc)
                XRRFreeCrtcInfo(crtc);
            XRRFreeOutputInfo(output);
        }
    }
    if (resources)
        XRRFreeScreenResources(resources);
    return desktop;
}

// The smallest screen that holds every lit CRTC, at least as large as the given size.
static void lit_area(XRRScreenResources* resources, int* w, int* h)
{
    for (int i = 0; i < resources->ncrtc; i++) {
        XRRCrtcInfo* crtc = XRRGetCrtcInfo(x, resources, resources->crtcs[i]);
        if (!crtc)
            continue;
        if (crtc->mode) {
            *w = std::max(*w, crtc->x + int(crtc->width));
            *h = std::max(*h, crtc->y + int(crtc->height));
        }
        XRRFreeCrtcInfo(crtc);
    }
}

// Sets the screen's size in pixels, keeping its pixel density in millimetres.
static void size_screen(int w, int h)
{
    int mm_w = screen_w > 0 ? int(std::lround(double(screen_mm_w) * w / screen_w)) : screen_mm_w;
    int mm_h = screen_h > 0 ? int(std::lround(double(screen_mm_h) * h / screen_h)) : screen_mm_h;
    XRRSetScreenSize(x, DefaultRootWindow(x), w, h, std::max(mm_w, 1), std::max(mm_h, 1));
}

static bool set_show_crtc(RRMode mode)
{
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(x, DefaultRootWindow(x));
    if (!resources)
        return false;
    XSync(x, False);
    x_error_code = 0;
    int (*old_handler)(Display*, XErrorEvent*) = XSetErrorHandler(note_x_error);
    Status status = XRRSetCrtcConfig(x, resources, show_crtc, CurrentTime, crtc_x, crtc_y, mode, desktop_rotation,
                                     crtc_outputs.data(), int(crtc_outputs.size()));
    XSync(x, False);
    XSetErrorHandler(old_handler);
    XRRFreeScreenResources(resources);
    return status == RRSetConfigSuccess && x_error_code == 0;
}

// Switches the show's output to its 800x600 mode and sizes the screen to what the outputs
// then cover. False, with nothing changed, when the server refuses.
bool x11_switch_to_800x600()
{
    if (!x || !mode_800x600)
        return false;
    // The guardian learns what to put back before the switch: the show may die halfway.
    GuardedCrtc guarded{show_crtc,        desktop_mode,
                        crtc_x,           crtc_y,
                        desktop_rotation, std::vector<unsigned long>(crtc_outputs.begin(), crtc_outputs.end()),
                        screen_w,         screen_h,
                        screen_mm_w,      screen_mm_h};
    tell_mode_guardian_switching(DisplayString(x), guarded);
    if (!set_show_crtc(mode_800x600)) {
        tell_mode_guardian_restored();
        return false;
    }
    switched = true;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(x, DefaultRootWindow(x));
    if (resources) {
        int w = 0, h = 0;
        lit_area(resources, &w, &h);
        XRRFreeScreenResources(resources);
        if (w > 0 && h > 0 && (w != screen_w || h != screen_h))
            size_screen(w, h);
    }
    XSync(x, False);
    return true;
}

// Puts the desktop's mode back on the show's output and the screen back at its size.
void x11_restore_mode()
{
    if (!switched)
        return;
    switched = false;
    // The server is gone, and the mode with it: the guardian has nothing to do either.
    if (x_lost) {
        tell_mode_guardian_restored();
        return;
    }
    // The screen grows back first: the desktop's mode may not fit the smaller screen.
    size_screen(screen_w, screen_h);
    set_show_crtc(desktop_mode);
    XSync(x, False);
    tell_mode_guardian_restored();
}

// The X display and window of an SDL window; false on other video drivers.
static bool x11_window_of(SDL_Window* window, Display** display, Window* xwindow)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    *display = info.info.x11.display;
    *xwindow = info.info.x11.window;
    return true;
}

// Withdraws the window and waits until the X server has taken it off; nothing on other
// video drivers.
void withdraw_x11_window(SDL_Window* window)
{
    Display* display;
    Window xwindow;
    if (!x11_window_of(window, &display, &xwindow))
        return;
    XWithdrawWindow(display, xwindow, DefaultScreen(display));
    XSync(display, False);
}

// The root window of the SDL window's screen; see x11_desktop.h.
unsigned long x11_root_window(SDL_Window* window)
{
    Display* display;
    Window xwindow;
    if (!x11_window_of(window, &display, &xwindow))
        return 0;
    return DefaultRootWindow(display);
}

// A window given to draw in can go before the signal that ends the show comes (its owner
// destroys it): the requests on it fail, and Xlib's own handler would end the process with
// status 1 at the first. Those errors are noted instead; any other goes to the handler
// that was there.
static bool host_window_gone;
static int (*handler_before_embedding)(Display*, XErrorEvent*);

static int note_host_window_error(Display* display, XErrorEvent* error)
{
    if (error->error_code == BadWindow || error->error_code == BadDrawable || error->error_code == BadMatch) {
        host_window_gone = true;
        return 0;
    }
    return handler_before_embedding ? handler_before_embedding(display, error) : 0;
}

bool x11_host_window_gone()
{
    return host_window_gone;
}

// Puts the SDL window inside host and maps it; see x11_desktop.h.
bool x11_embed_window(SDL_Window* window, unsigned long host)
{
    Display* display;
    Window xwindow;
    if (!x11_window_of(window, &display, &xwindow))
        return false;
    // A host that is gone answers with an error, not a crash.
    XSync(display, False);
    x_error_code = 0;
    int (*old_handler)(Display*, XErrorEvent*) = XSetErrorHandler(note_x_error);
    XWindowAttributes host_attributes;
    bool found = XGetWindowAttributes(display, Window(host), &host_attributes) != 0;
    XSync(display, False);
    XSetErrorHandler(old_handler);
    if (!found || x_error_code != 0)
        return false;
    // No window manager takes it on, even as a child of the root.
    XSetWindowAttributes attributes = {};
    attributes.override_redirect = True;
    XChangeWindowAttributes(display, xwindow, CWOverrideRedirect, &attributes);
    XReparentWindow(display, xwindow, Window(host), 0, 0);
    XSync(display, False);
    SDL_SetWindowSize(window, host_attributes.width, host_attributes.height);
    SDL_ShowWindow(window);
    XMoveResizeWindow(display, xwindow, 0, 0, unsigned(host_attributes.width), unsigned(host_attributes.height));
    XSync(display, False);
    handler_before_embedding = XSetErrorHandler(note_host_window_error);
    return true;
}

// Asks the window manager to remove (0) or add (1) a state of a mapped window.
static void send_wm_state(Display* display, Window xwindow, Atom state, long action, Atom value)
{
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.message_type = state;
    event.xclient.format = 32;
    event.xclient.window = xwindow;
    event.xclient.data.l[0] = action;
    event.xclient.data.l[1] = long(value);
    event.xclient.data.l[3] = 1;  // a normal application
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
}

// Sends the window manager a request to drop the fullscreen state; see x11_desktop.h.
void x11_leave_fullscreen(SDL_Window* window)
{
    Display* display;
    Window xwindow;
    if (!x11_window_of(window, &display, &xwindow))
        return;
    send_wm_state(display, xwindow, XInternAtom(display, "_NET_WM_STATE", False), 0,
                  XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False));
    XFlush(display);
}

// Sends or sets the fullscreen state and returns at once; nothing on other video drivers.
void x11_ask_fullscreen(SDL_Window* window, bool again)
{
    // SDL's own fullscreen request on X11 waits up to 100 ms for the window manager to move
    // the window, and where none is running (or the window already covers the output) it
    // waits all of it, on the way to the first frame.
    Display* display;
    Window xwindow;
    if (!x11_window_of(window, &display, &xwindow))
        return;
    Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    Atom fullscreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    // Some window managers refuse fullscreen to a window whose size hints fix its size, as
    // SDL's do for a window that is not resizable.
    if (XSizeHints* hints = XAllocSizeHints()) {
        long supplied = 0;
        if (XGetWMNormalHints(display, xwindow, hints, &supplied)) {
            hints->flags &= ~(PMinSize | PMaxSize);
            XSetWMNormalHints(display, xwindow, hints);
        }
        XFree(hints);
    }
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, xwindow, &attributes) && attributes.map_state == IsUnmapped) {
        XChangeProperty(display, xwindow, state, XA_ATOM, 32, PropModeAppend,
                        reinterpret_cast<unsigned char*>(&fullscreen), 1);
    } else {
        if (again)
            send_wm_state(display, xwindow, state, 0, fullscreen);
        send_wm_state(display, xwindow, state, 1, fullscreen);
    }
    XFlush(display);
}
