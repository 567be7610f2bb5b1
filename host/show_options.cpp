// The show's command line, read without touching any display or sound device.
#include "host/show_options.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

const char show_usage_line[] =
    "usage: quillonbrasket [--window[=WxH]] [--display N] [--audio-delay=MS] [--no-mode-switch]\n"
    "                      [--loop] [--list-displays] [--help] [--version]\n"
    "       quillonbrasket --screensaver [-window-id ID | -root]\n";

const char show_help_text[] =
    "usage: quillonbrasket [options]\n"
    "A real-time audiovisual show of about two minutes, locked to its music. It reads\n"
    "./data/f.mp3 and five pictures from the folder it starts in. Esc, closing the window or\n"
    "a gamepad's B, Back, Start or Guide button ends it; F11 or Alt+Enter switches between\n"
    "fullscreen and a window.\n"
    "The show flashes with the music and moves fast patterns across the whole picture.\n"
    "\n"
    "Without options it runs fullscreen on the primary display, switching the screen to\n"
    "800x600 where the display really offers that mode.\n"
    "\n"
    "  --window[=WxH]     play in a decorated window you can resize and move; without a size,\n"
    "                     a 4:3 window of about three quarters of the display. The picture\n"
    "                     keeps its 4:3 shape and is drawn at the window's own size.\n"
    "                       e.g. --window   --window=1024x768\n"
    "  --display N        play on display N, counted from 1 (see --list-displays)\n"
    "                       e.g. --display 2\n"
    "  --list-displays    list the displays: number, name, size, which is primary; then end\n"
    "  --audio-delay=MS   sound-to-picture offset in milliseconds, -500 to 500 (the sign is\n"
    "                     mpv's turned round): positive means the sound reaches your\n"
    "                     ears MS later than the system reports (Bluetooth headphones, some\n"
    "                     HDMI receivers), so the picture is held back that much; negative\n"
    "                     shows the picture earlier. To find it by ear: watch a flash or a\n"
    "                     jump that falls on a beat (the sprites dance on the music from a\n"
    "                     minute in); raise the value if the picture comes first, lower it\n"
    "                     if the sound does.\n"
    "                       e.g. --audio-delay=150   --audio-delay=-40\n"
    "  --no-mode-switch   never change the screen's display mode: the show fills the screen\n"
    "                     at its own resolution\n"
    "  --loop             start again from the beginning at the end, music and all, until\n"
    "                     Esc or closing the window ends it (exhibitions, parties); the\n"
    "                     screen does not blank meanwhile\n"
    "  --screensaver      run as an XScreenSaver hack: silent and looping, drawn into the\n"
    "                     window XScreenSaver names (XSCREENSAVER_WINDOW) or, with\n"
    "                     -window-id ID, that window, or with -root the whole screen; the\n"
    "                     display mode is never switched. SIGTERM ends it. Without a window\n"
    "                     it plays fullscreen.\n"
    "                       e.g. --screensaver -window-id 0x3a00007\n"
    "  --help, /?         this text\n"
    "  --version          the version\n"
    "\n"
    "Exit status: 0 when the show ends or is left; 2 for a bad option or value (nothing is\n"
    "started then).\n";

// A whole number of at most max, digits only with an optional leading sign when signed.
static bool parse_int(const std::string& text, bool allow_sign, int64_t max, int64_t* value)
{
    size_t i = 0;
    bool negative = false;
    if (allow_sign && i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        i++;
    }
    if (i == text.size())
        return false;
    int64_t v = 0;
    for (; i < text.size(); i++) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + (text[i] - '0');
        if (v > max)
            return false;
    }
    *value = negative ? -v : v;
    return true;
}

// "WxH", both sides from 1 to show_window_max_side.
static bool parse_window_size(const std::string& text, int* w, int* h)
{
    size_t x = text.find('x');
    int64_t a, b;
    if (x == std::string::npos || !parse_int(text.substr(0, x), false, show_window_max_side, &a) ||
        !parse_int(text.substr(x + 1), false, show_window_max_side, &b) || a < 1 || b < 1)
        return false;
    *w = int(a);
    *h = int(b);
    return true;
}

// Reads the command line; see show_options.h.
bool parse_show_options(int argc, const char* const* argv, ShowOptions* options, std::string* error)
{
    *options = ShowOptions{};
    enum Takes { no_value, optional_value, needs_value };
    struct Option {
        const char* name;
        Takes takes;
    };
    static const Option known[] = {
        {"--window", optional_value}, {"--display", needs_value}, {"--audio-delay", needs_value},
        {"--no-mode-switch", no_value}, {"--loop", no_value}, {"--list-displays", no_value}, {"--help", no_value},
        {"--version", no_value}, {"--screensaver", no_value}, {"-window-id", needs_value}, {"-root", no_value},
    };
    bool seen[sizeof known / sizeof known[0]] = {};
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // "/?" is --help, as Windows programs take it.
        std::string name = arg == "/?" ? "--help" : arg, value;
        bool has_value = false;
        size_t equals = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            has_value = true;
        }
        const Option* option = nullptr;
        for (const Option& o : known)
            if (name == o.name)
                option = &o;
        if (!option) {
            *error = arg.compare(0, 1, "-") == 0 ? "unknown option '" + arg + "'"
                                                 : "unexpected argument '" + arg + "' (the show takes options only)";
            return false;
        }
        size_t index = size_t(option - known);
        if (seen[index]) {
            *error = name + " is given twice";
            return false;
        }
        seen[index] = true;
        if (option->takes == no_value && has_value) {
            *error = name + " takes no value: '" + arg + "'";
            return false;
        }
        // A needed value may also come as the next argument, so that a negative offset
        // reads as one ("--audio-delay -40"); an optional one only after '='.
        if (option->takes == needs_value && !has_value) {
            if (i + 1 >= argc) {
                *error = name + " needs a value";
                return false;
            }
            value = argv[++i];
        }
        if (name == "--window") {
            options->window = true;
            if (has_value && !parse_window_size(value, &options->window_w, &options->window_h)) {
                *error = "--window=" + value + ": not WIDTHxHEIGHT in pixels from 1 to " +
                         std::to_string(show_window_max_side);
                return false;
            }
        } else if (name == "--display") {
            int64_t n;
            // A count of displays no machine has is a typing error, not a display.
            if (!parse_int(value, false, 999, &n) || n < 1) {
                *error = "--display " + value + ": not a display number from 1 (see --list-displays)";
                return false;
            }
            options->display = int(n);
        } else if (name == "--audio-delay") {
            int64_t ms;
            if (!parse_int(value, true, show_audio_delay_max_ms, &ms)) {
                *error = "--audio-delay " + value + ": not a whole number of milliseconds from -" +
                         std::to_string(show_audio_delay_max_ms) + " to " + std::to_string(show_audio_delay_max_ms);
                return false;
            }
            options->audio_delay_ms = int(ms);
        } else if (name == "--no-mode-switch") {
            options->no_mode_switch = true;
        } else if (name == "--loop") {
            options->loop = true;
        } else if (name == "--screensaver") {
            options->screensaver = true;
        } else if (name == "-window-id") {
            if (!parse_window_id(value, &options->window_id)) {
                *error = "-window-id " + value + ": not a window id (decimal, or hex from 0x)";
                return false;
            }
        } else if (name == "-root") {
            options->root = true;
        } else if (name == "--list-displays") {
            options->list_displays = true;
        } else if (name == "--help") {
            options->help = true;
        } else {
            options->version = true;
        }
    }
    // XScreenSaver's own options mean something to a hack only.
    if (!options->screensaver && (options->window_id || options->root)) {
        *error = std::string(options->root ? "-root" : "-window-id") + " goes with --screensaver only";
        return false;
    }
    if (options->window_id && options->root) {
        *error = "-window-id and -root exclude each other";
        return false;
    }
    if (options->screensaver && (options->window || options->display)) {
        *error = std::string("--screensaver draws where XScreenSaver says; ") +
                 (options->window ? "--window" : "--display") + " does not go with it";
        return false;
    }
    return true;
}

// An X window id: decimal, or hex after 0x; see show_options.h.
bool parse_window_id(const std::string& text, unsigned long* id)
{
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    size_t i = hex ? 2 : 0;
    if (i == text.size())
        return false;
    uint64_t v = 0;
    for (; i < text.size(); i++) {
        char c = text[i];
        int digit = c >= '0' && c <= '9' ? c - '0'
                    : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                    : -1;
        if (digit < 0 || digit >= (hex ? 16 : 10))
            return false;
        v = v * (hex ? 16 : 10) + uint64_t(digit);
        if (v > UINT32_MAX)
            return false;
    }
    if (v == 0)
        return false;
    *id = (unsigned long)v;
    return true;
}

// The window --window opens without a size; see show_options.h.
void default_window_size(int usable_w, int usable_h, int* w, int* h)
{
    if (usable_w < 4 || usable_h < 3) {
        *w = 800;
        *h = 600;
        return;
    }
    // Steps of 4x3 keep the window exactly 4:3, so the picture fills it with no bars.
    int steps = std::min(usable_w * 3 / 4 / 4, usable_h * 3 / 4 / 3);
    steps = std::max(steps, 80);
    steps = std::min(steps, std::min(usable_w / 4, usable_h / 3));
    *w = 4 * steps;
    *h = 3 * steps;
}
