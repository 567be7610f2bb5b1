// The desktop on Windows: SDL's own display modes and fullscreen for the switch to 800x600,
// and the Win32 display settings past SDL where SDL gets no say: the mode put back on the
// ways out that end the process without SDL's teardown, the awareness of per-monitor DPI,
// and the screensaver's preview window the show's window is put in; see desktop.h.
#include "host/desktop.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <windows.h>

#include <csignal>
#include <cstdlib>

static int show_display_index;                  // SDL's display the show is on
static volatile LONG mode_to_restore;           // 1 while the display runs at 800x600 for the show
static wchar_t switched_device[CCHDEVICENAME];  // that display's device name, "" for the primary

// Puts the display's registry mode back, once, from wherever the process ends.
static void put_mode_back()
{
    if (InterlockedExchange(&mode_to_restore, 0) == 0)
        return;
    ChangeDisplaySettingsExW(switched_device[0] ? switched_device : nullptr, nullptr, nullptr, 0, nullptr);
}

// A crash: the mode goes back before Windows reports it.
static LONG WINAPI mode_back_on_crash(EXCEPTION_POINTERS*)
{
    put_mode_back();
    return EXCEPTION_CONTINUE_SEARCH;
}

// abort() ends the process through SIGABRT without SDL's teardown.
static void mode_back_on_abort(int)
{
    put_mode_back();
    signal(SIGABRT, SIG_DFL);
    abort();
}

// Per-monitor DPI awareness (version 2 where Windows has it): the window's pixels are the
// display's own, so Windows does not stretch the picture, blurred, on a scaled display.
void desktop_prepare()
{
    SDL_SetHint(SDL_HINT_WINDOWS_DPI_AWARENESS, "permonitorv2");
}

// The chosen display, else the primary (SDL's first), and whether SDL lists an 800x600 mode
// for it.
Desktop read_desktop(int chosen_display)
{
    int display = chosen_display >= 0 ? chosen_display : 0;
    Desktop desktop = {display, nullptr, false};
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(display, &mode) == 0)
        desktop.runs_800x600 = mode.w == 800 && mode.h == 600;
    bool offered = false;
    for (int i = 0; i < SDL_GetNumDisplayModes(display) && !offered; i++)
        offered = SDL_GetDisplayMode(display, i, &mode) == 0 && mode.w == 800 && mode.h == 600;
    if (!offered)
        desktop.no_switch = "the display has no 800x600 mode";
    show_display_index = desktop.display;
    return desktop;
}

// The device name of the display the window is on, for putting its mode back.
static void note_window_device(SDL_Window* window)
{
    switched_device[0] = L'\0';
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_WINDOWS)
        return;
    MONITORINFOEXW monitor = {};
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfoW(MonitorFromWindow(info.info.win.window, MONITOR_DEFAULTTOPRIMARY), &monitor))
        lstrcpynW(switched_device, monitor.szDevice, CCHDEVICENAME);
}

// SDL's fullscreen in the display's 800x600 mode, at the desktop's colour depth and refresh
// rate (SDL's closest mode keeps those when they are not asked for).
bool desktop_switch_to_800x600(SDL_Window* window)
{
    SDL_DisplayMode wanted = {0, 800, 600, 0, nullptr};
    SDL_DisplayMode mode;
    if (!SDL_GetClosestDisplayMode(show_display_index, &wanted, &mode) || mode.w != 800 || mode.h != 600)
        return false;
    note_window_device(window);
    if (SDL_SetWindowDisplayMode(window, &mode) != 0 || SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN) != 0)
        return false;
    InterlockedExchange(&mode_to_restore, 1);
    SDL_DisplayMode now;
    if (SDL_GetCurrentDisplayMode(show_display_index, &now) != 0 || now.w != 800 || now.h != 600) {
        SDL_SetWindowFullscreen(window, 0);
        put_mode_back();
        return false;
    }
    // Every way out: restore_and_exit calls desktop_restore_mode; a crash, abort() or an
    // exit() from inside a library comes here.
    SetUnhandledExceptionFilter(mode_back_on_crash);
    signal(SIGABRT, mode_back_on_abort);
    atexit(put_mode_back);
    return true;
}

// ChangeDisplaySettingsExW with no mode: the registry's, the desktop's own.
void desktop_restore_mode()
{
    put_mode_back();
}

// Hidden at once.
void desktop_withdraw_window(SDL_Window* window)
{
    SDL_HideWindow(window);
}

// No X window manager here.
void desktop_ask_fullscreen(SDL_Window*, bool) {}

// Windows makes a window fullscreen when asked, so it is shown first and asked after.
bool desktop_fullscreen_at_map()
{
    return false;
}

// SDL's desktop fullscreen, in place when SDL returns.
void desktop_fill(SDL_Window* window, const SDL_Rect&, bool)
{
    SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
}

// Nothing to wait for: desktop_fill's fullscreen is in place already.
void desktop_await_fullscreen(SDL_Window*) {}

// SDL's own fullscreen states.
void desktop_leave_fullscreen(SDL_Window* window)
{
    SDL_SetWindowFullscreen(window, 0);
}

void desktop_enter_fullscreen(SDL_Window* window)
{
    SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
}

// A screensaver's window, on Windows the preview of the settings dialog (/p HWND): no root
// window to draw on, the whole screen is the show's own fullscreen window.
unsigned long desktop_root_window(SDL_Window*)
{
    return 0;
}

static HWND host_window;   // the window the show was put in; null when none
static HWND shown_window;  // the show's own, a child of it
static RECT host_area;     // the host's client area the show last filled

// The show's window resized to fill host_window's client area.
static void fill_host_window()
{
    RECT area = {};
    GetClientRect(host_window, &area);
    host_area = area;
    SetWindowPos(shown_window, nullptr, 0, 0, area.right - area.left, area.bottom - area.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

// The show's window is made a child of the host from the start, as a preview window's
// drawer is meant to, rather than SDL's top-level window restyled and moved into it
// (SetParent, across processes); SDL takes it over for GL, and the hidden window it opened
// first gives way to it.
bool desktop_embed_window(SDL_Window** window, unsigned long host)
{
    HWND parent = HWND(uintptr_t(host));
    if (!IsWindow(parent))
        return false;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW window_class = {};
    window_class.style = CS_OWNDC;  // a GL context keeps its window's DC
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = instance;
    window_class.hbrBackground = HBRUSH(GetStockObject(BLACK_BRUSH));
    window_class.lpszClassName = L"quillonbrasket_in_window";
    if (!RegisterClassW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return false;
    RECT area = {};
    GetClientRect(parent, &area);
    HWND child =
        CreateWindowExW(0, window_class.lpszClassName, L"quillonbrasket", WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                        0, 0, area.right - area.left, area.bottom - area.top, parent, nullptr, instance, nullptr);
    if (!child)
        return false;
    // SDL sets a GL pixel format on a window it did not make only when asked.
    SDL_SetHint(SDL_HINT_VIDEO_FOREIGN_WINDOW_OPENGL, "1");
    SDL_Window* taken = SDL_CreateWindowFrom(child);
    if (!taken) {
        DestroyWindow(child);
        return false;
    }
    SDL_DestroyWindow(*window);
    *window = taken;
    host_window = parent;
    shown_window = child;
    fill_host_window();
    return true;
}

// Gone when the settings dialog closed or changed screensaver; a host resized since the
// last look gets the show's window resized with it (SDL then tells the frame loop).
bool desktop_host_window_gone()
{
    if (!host_window)
        return false;
    if (!IsWindow(host_window))
        return true;
    RECT area = {};
    GetClientRect(host_window, &area);
    if (!EqualRect(&area, &host_area))
        fill_host_window();
    return false;
}
