// The show's command line, read without touching any display or sound device.
#include "host/show_options.h"

#include "platform/command_line.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

// Turns the command line into a ShowOptions and works out the size of a window opened without one.
// parse_show_options resets the options, has read_command_line fill them through a table of rows
// that point into the struct, then refuses combinations that no single row can judge.
// parse_window_id serves one of those rows as its value check. The usage line and the help text
// are printed by show_main, the first after an error's own line, the second as the answer to
// --help. default_window_size is plain arithmetic on the usable area and shares no state with the
// parsing.
const char show_usage_line[] =
    "usage: quillonbrasket [--window[=WxH]] [--display N] [--audio-delay=MS] [--no-mode-switch]\n"
    "                      [--loop] [--list-displays] [--help] [--version]\n"
    "       quillonbrasket --screensaver [-window-id ID | -root]\n";

// The range -500 to 500 is typed out here, while the parser takes its limits from
// show_audio_delay_max_ms, so a change to one needs the other changed too.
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

// Reads the command line over the show's table of options; see show_options.h.
bool parse_show_options(int argc, const char* const* argv, ShowOptions* options, std::string* error)
{
    *options = ShowOptions{};
    const std::string delay_max = std::to_string(show_audio_delay_max_ms);
    // Built anew on each call, because its rows hold pointers into this call's options.
    const std::vector<CommandLineOption> table = {
        flag_or_size_option("--window", &options->window, show_window_max_side, &options->window_w, &options->window_h,
                            "--window={value}: not WIDTHxHEIGHT in pixels from 1 to "
                                + std::to_string(show_window_max_side)),
        // A count of displays no machine has is a typing error, not a display.
        number_option("--display", 1, 999, &options->display,
                      "--display {value}: not a display number from 1 (see --list-displays)"),
        number_option("--audio-delay", -show_audio_delay_max_ms, show_audio_delay_max_ms, &options->audio_delay_ms,
                      "--audio-delay {value}: not a whole number of milliseconds from -" + delay_max + " to "
                          + delay_max),
        flag_option("--no-mode-switch", &options->no_mode_switch),
        flag_option("--loop", &options->loop),
        flag_option("--list-displays", &options->list_displays),
        // "/?" is --help, as Windows programs take it.
        flag_option("--help", &options->help, "/?"),
        flag_option("--version", &options->version),
        flag_option("--screensaver", &options->screensaver),
        custom_option(
            "-window-id", [options](const std::string& value) { return parse_window_id(value, &options->window_id); },
            "-window-id {value}: not a window id (decimal, or hex from 0x)"),
        flag_option("-root", &options->root),
    };
    // Matched to the members of CommandLineWords by position, so the order of these texts matters.
    static const CommandLineWords words = {
        "unknown option '{arg}'", "unexpected argument '{arg}' (the show takes options only)",
        "{name} needs a value",   "{name} takes no value: '{arg}'",
        "{name} is given twice",  "{name} needs a value",
    };
    // The checks below wait until the whole line is read, so that the order of the options makes
    // no difference: -root --screensaver is as good as --screensaver -root. A window_id or display
    // of zero stands for "not given" there, which works because parse_window_id refuses 0 and
    // --display starts at 1.
    if (!read_command_line(argc, argv, table, words, error))
        return false;
    // XScreenSaver's own options mean something to a hack only.
    if (!options->screensaver && (options->window_id || options->root)) {
        *error = std::string(options->root ? "-root" : "-window-id") + " goes with --screensaver only";
        return false;
    }
    if (options->window_id && options->root) {
        *error = "-window-id and -root exclude each other";
        return false;
    }
    // When both are given, the message names --window alone.
    if (options->screensaver && (options->window || options->display)) {
        *error = std::string("--screensaver draws where XScreenSaver says; ")
            + (options->window ? "--window" : "--display") + " does not go with it";
        return false;
    }
    return true;
}

// An X window id: decimal, or hex after 0x; see show_options.h.
bool parse_window_id(const std::string& text, unsigned long* id)
{
    // A bare "0x" does not count as hex: it is read as decimal and fails at the x.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    size_t i = hex ? 2 : 0;
    // Met only by an empty text, since a hex one has at least one character after its prefix.
    if (i == text.size())
        return false;
    uint64_t v = 0;
    for (; i < text.size(); i++) {
        char c = text[i];
        int digit = c >= '0' && c <= '9'  ? c - '0'
            : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
        // Signs, spaces and, in decimal, letters all give -1, so "-5" and "12a" are refused.
        if (digit < 0 || digit >= (hex ? 16 : 10))
            return false;
        v = v * (hex ? 16 : 10) + uint64_t(digit);
        // Tested after every digit, so v is below 2^32 before each multiplication and a text of
        // any length cannot wrap the 64 bits. 0xffffffff passes; the ninth digit of 0x100000000 is
        // refused.
        if (v > UINT32_MAX)
            return false;
    }
    // Catches "0" and "0x0" alike. *id is written only past this point, so a refused text leaves
    // it as it was.
    if (v == 0)
        return false;
    *id = (unsigned long)v;
    return true;
}

// The window --window opens without a size; see show_options.h.
void default_window_size(int usable_w, int usable_h, int* w, int* h)
{
    // An area without room for a single 4x3 step, zero and negative sizes included, would
    // otherwise end in a window of no size.
    if (usable_w < 4 || usable_h < 3) {
        *w = 800;
        *h = 600;
        return;
    }
    // Steps of 4x3 keep the window exactly 4:3, so the picture fills it with no bars.
    int steps = std::min(usable_w * 3 / 4 / 4, usable_h * 3 / 4 / 3);
    // Until here steps is three quarters of the tighter side: 1920x1080 gives min(360, 270) = 270,
    // a window of 1080x810. The floor of 80 steps is 320x240.
    steps = std::max(steps, 80);
    // Has to follow the floor, so that a small area wins over it: 300x200 gives 50 steps, raised
    // to 80, then cut to min(75, 66) = 66, a window of 264x198 that still fits.
    steps = std::min(steps, std::min(usable_w / 4, usable_h / 3));
    *w = 4 * steps;
    *h = 3 * steps;
}
