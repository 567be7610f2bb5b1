// The desktop on Windows: SDL's own display modes and fullscreen for the switch to 800x600,
// and the Win32 display settings past SDL where SDL gets no say: the mode put back on the
// ways out that end the process without SDL's teardown, and the awareness of per-monitor
// DPI; see desktop.h.
#include "host/desktop.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <windows.h>

#include <csignal>
#include <cstdlib>

static int show_display_index;       // SDL's display the show is on
static volatile LONG mode_to_restore;  // 1 while the display runs at 800x600 for the show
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
Desktop read_desktop(const char*, int chosen_display)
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

// SDL's own fullscreen states.
void desktop_leave_fullscreen(SDL_Window* window)
{
    SDL_SetWindowFullscreen(window, 0);
}

void desktop_enter_fullscreen(SDL_Window* window)
{
    SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
}

// Windows' screensaver dialog hands its preview window over another way (/p HWND), which
// this show does not take yet.
unsigned long desktop_root_window(SDL_Window*)
{
    return 0;
}

bool desktop_embed_window(SDL_Window*, unsigned long)
{
    return false;
}

bool desktop_host_window_gone()
{
    return false;
}
