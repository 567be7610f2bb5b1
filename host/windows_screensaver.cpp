// Windows' screensaver command lines and the run's end on the user's return; see
// windows_screensaver.h.
#include "host/windows_screensaver.h"

#include "platform/windows_text.h"

#include <SDL.h>
#include <SDL_system.h>
#include <windows.h>

#include <cstdlib>
#include <cwctype>

bool program_is_screensaver()
{
    std::wstring path(32768, L'\0');
    DWORD size = GetModuleFileNameW(nullptr, &path[0], DWORD(path.size()));
    if (size < 4 || size >= path.size())
        return false;
    std::wstring ending = path.substr(size - 4, 4);
    for (wchar_t& c : ending)
        c = wchar_t(std::towlower(c));
    return ending == L".scr";
}

// A window handle as Windows writes it on the command line: decimal, 1 to 2^32 - 1 (a
// handle's significant bits, on 64-bit Windows too).
static bool parse_handle(const std::string& text, unsigned long* handle)
{
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (value == 0 || value > 0xffffffffull)
        return false;
    *handle = (unsigned long)value;
    return true;
}

ScreensaverCall read_screensaver_call(const std::vector<std::string>& args, unsigned long* window, std::string* error)
{
    *window = 0;
    if (args.size() < 2)
        return ScreensaverCall::settings;
    const std::string& option = args[1];
    if (option.size() < 2 || (option[0] != '/' && option[0] != '-') || (option.size() > 2 && option[2] != ':'))
        return ScreensaverCall::none;
    char letter = char(std::tolower((unsigned char)option[1]));
    bool joined = option.size() > 2;
    std::string handle = joined ? option.substr(3) : "";
    switch (letter) {
    case 's':
        return joined ? ScreensaverCall::none : ScreensaverCall::run;
    case 'c':
        // A handle Windows gives that is not one leaves the box without an owner.
        if (joined)
            parse_handle(handle, window);
        return ScreensaverCall::settings;
    case 'p':
        if (!joined && args.size() > 2)
            handle = args[2];
        if (!parse_handle(handle, window)) {
            std::string name = option.substr(0, 2);
            *error = handle.empty() ? name + " needs the preview window's handle"
                                    : name + ": '" + handle + "' is not a window handle";
            return ScreensaverCall::fault;
        }
        return ScreensaverCall::preview;
    default:
        return ScreensaverCall::none;
    }
}

void show_screensaver_settings(unsigned long owner)
{
    HWND window = HWND(uintptr_t(owner));
    if (window && !IsWindow(window))
        window = nullptr;
    MessageBoxW(window, L"This screensaver has no settings.", L"quillonbrasket",
                MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
}

// The cursor where the run first saw it, a mouse message's; moving it farther than this
// many pixels either way ends the run (a table knocked, a sensitive mouse's jitter do not).
static bool cursor_seen;
static POINT cursor_start;
constexpr int cursor_slack_px = 4;
static bool end_asked;

// Called by SDL for every message its window gets, before SDL reads it.
static void SDLCALL end_on_input(void*, void*, unsigned int message, Uint64, Sint64)
{
    bool ends = false;
    switch (message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_XBUTTONDOWN:
    case WM_MOUSEWHEEL:
        ends = true;
        break;
    case WM_MOUSEMOVE: {
        POINT at;
        if (!GetCursorPos(&at))
            break;
        if (!cursor_seen) {
            cursor_start = at;
            cursor_seen = true;
        }
        ends = std::abs(at.x - cursor_start.x) > cursor_slack_px || std::abs(at.y - cursor_start.y) > cursor_slack_px;
        break;
    }
    default:
        break;
    }
    if (!ends || end_asked)
        return;
    end_asked = true;
    SDL_Event quit = {};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
}

void end_show_on_any_input()
{
    SDL_SetWindowsMessageHook(end_on_input, nullptr);
}
