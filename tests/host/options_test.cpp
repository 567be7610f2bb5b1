// The show's command line read into its choices, every bad form refused with a line that
// names it; and the size --window opens at.
#include "host/show_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Reads args (without the program's name) as the show would.
static bool parse(const std::vector<const char*>& args, ShowOptions* options, std::string* error)
{
    // The first entry stands where main's argv has the program's name, so an empty args still
    // gives a count of 1. No null closes this array, so the count alone bounds the parser: for a
    // lone "--display" it must find the value missing from the count, not by reading argv[argc].
    std::vector<const char*> argv = {"quillonbrasket"};
    argv.insert(argv.end(), args.begin(), args.end());
    return parse_show_options(int(argv.size()), argv.data(), options, error);
}

// The fields a case expects, in one line, so that a failing case shows them all.
static std::string describe(const ShowOptions& o)
{
    // The tests compare ShowOptions only through this text, so a field left out here is checked by
    // no case. Flags print as 0 or 1 and the window id in decimal: 0x3a00007 with --screensaver
    // shows as "screensaver 1 60817415 0", the last figure being root.
    return "window " + std::to_string(o.window) + " " + std::to_string(o.window_w) + "x" + std::to_string(o.window_h)
        + ", display " + std::to_string(o.display) + ", delay " + std::to_string(o.audio_delay_ms) + ", no-mode-switch "
        + std::to_string(o.no_mode_switch) + ", loop " + std::to_string(o.loop) + ", screensaver "
        + std::to_string(o.screensaver) + " " + std::to_string(o.window_id) + " " + std::to_string(o.root) + ", list "
        + std::to_string(o.list_displays) + ", help " + std::to_string(o.help) + ", version "
        + std::to_string(o.version);
}

// Each good line is compared over all the described fields, so an option that also disturbs a
// field it should leave alone fails its case.
TEST(ShowOptions, GoodCommandLinesGiveTheirChoices)
{
    struct Case {
        std::vector<const char*> args;
        ShowOptions want;
    };
    // Builds a case's wanted choices from the defaults, so a row names only the fields its options
    // change. The change must take its ShowOptions by reference, as the rows do; by value it would
    // alter a copy and the defaults would come back.
    auto with = [](auto change) {
        ShowOptions o;
        change(o);
        return o;
    };
    // The rows take both ends of each range: sizes 1x1 and 16384x16384, offsets -500 and 500, and
    // 0xFFFFFFFF as the highest window id. The row with -window-id before --screensaver means that
    // the rule tying the two together can be judged only after the whole line is read.
    const Case cases[] = {
        // No option: the show as it always ran.
        {{}, ShowOptions{}},
        {{"--window"}, with([](ShowOptions& o) { o.window = true; })},
        {{"--window=1024x768"}, with([](ShowOptions& o) { o.window = true, o.window_w = 1024, o.window_h = 768; })},
        {{"--window=1x1"}, with([](ShowOptions& o) { o.window = true, o.window_w = 1, o.window_h = 1; })},
        {{"--window=16384x16384"},
         with([](ShowOptions& o) { o.window = true, o.window_w = 16384, o.window_h = 16384; })},
        {{"--display", "2"}, with([](ShowOptions& o) { o.display = 2; })},
        {{"--display=1"}, with([](ShowOptions& o) { o.display = 1; })},
        {{"--audio-delay=150"}, with([](ShowOptions& o) { o.audio_delay_ms = 150; })},
        {{"--audio-delay=+100"}, with([](ShowOptions& o) { o.audio_delay_ms = 100; })},
        {{"--audio-delay=-50"}, with([](ShowOptions& o) { o.audio_delay_ms = -50; })},
        // A negative value as the next argument is the value, not an option.
        {{"--audio-delay", "-500"}, with([](ShowOptions& o) { o.audio_delay_ms = -500; })},
        {{"--audio-delay", "500"}, with([](ShowOptions& o) { o.audio_delay_ms = 500; })},
        {{"--audio-delay=0"}, ShowOptions{}},
        {{"--no-mode-switch"}, with([](ShowOptions& o) { o.no_mode_switch = true; })},
        {{"--list-displays"}, with([](ShowOptions& o) { o.list_displays = true; })},
        {{"--loop", "--window"}, with([](ShowOptions& o) { o.loop = true, o.window = true; })},
        {{"--screensaver"}, with([](ShowOptions& o) { o.screensaver = true; })},
        {{"--screensaver", "-window-id", "0x3a00007"},
         with([](ShowOptions& o) { o.screensaver = true, o.window_id = 0x3a00007; })},
        {{"-window-id", "62914567", "--screensaver"},
         with([](ShowOptions& o) { o.screensaver = true, o.window_id = 62914567; })},
        {{"--screensaver", "-window-id", "0XFFFFFFFF"},
         with([](ShowOptions& o) { o.screensaver = true, o.window_id = 0xffffffffu; })},
        {{"--screensaver", "-root"}, with([](ShowOptions& o) { o.screensaver = true, o.root = true; })},
        {{"--help"}, with([](ShowOptions& o) { o.help = true; })},
        {{"/?"}, with([](ShowOptions& o) { o.help = true; })},
        {{"--version"}, with([](ShowOptions& o) { o.version = true; })},
        {{"--display", "2", "--window=640x480", "--audio-delay=-20", "--no-mode-switch"}, with([](ShowOptions& o) {
             // A size given to --window also turns the window on, so o.window is wanted here
             // beside the width and height.
             o.display = 2, o.window = true, o.window_w = 640, o.window_h = 480, o.audio_delay_ms = -20,
             o.no_mode_switch = true;
         })},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const char* a : c.args)
            line += std::string(a) + " ";
        // The table rows have no names, so the rejoined arguments tell which one failed. The row
        // without options leaves this line empty.
        SCOPED_TRACE(line);
        ShowOptions options;
        options.display = 99;  // whatever was in it is replaced
        std::string error;
        // A refusal ends the whole test here, and later rows are not tried, as a refused line has
        // no choices to compare. The error is streamed only on failure, after parse has filled it.
        ASSERT_TRUE(parse(c.args, &options, &error)) << error;
        // The 99 put in above makes this stricter: a parser that wrote only the options it met
        // would show "display 99" in every row without --display.
        EXPECT_EQ(describe(options), describe(c.want));
    }
}

// A refusal must return false and also say which argument is at fault; a bad form refused for
// another reason fails the check on the text.
TEST(ShowOptions, EveryBadFormIsRefusedWithALineNamingIt)
{
    struct Case {
        std::vector<const char*> args;
        // Sought anywhere in the error, so the wording around it is free. The colon closes the
        // value: "--window=800x:" is not found in a message about 800x600. Values of --display and
        // --audio-delay are told after a space even when given with '=', so "--audio-delay=501" is
        // named as "--audio-delay 501:" and an empty value as "--display :".
        const char* named;  // what the one line must name
    };
    // Several numbers sit just past a limit. 4294967297 is 2^32 + 1 and would pass as display 1 if
    // cut to 32 bits; 9223372036854775808 is 2^63, one more than a signed 64-bit number holds;
    // 0x100000000 is one above the highest id accepted. In "0x600" the width is 0, not a
    // hexadecimal prefix. Among the duplicates, a second --display with no value is told as a
    // repeat, not as a missing value, and /? counts as --help.
    const Case cases[] = {
        // Unknown options and stray arguments.
        {{"--fullscreen"}, "'--fullscreen'"},
        {{"-w"}, "'-w'"},
        {{"--"}, "'--'"},
        {{"window"}, "'window'"},
        {{"--window", "800x600"}, "'800x600'"},
        {{"--help", "extra"}, "'extra'"},
        {{"--Window"}, "'--Window'"},
        // Missing values.
        {{"--display"}, "--display needs a value"},
        {{"--audio-delay"}, "--audio-delay needs a value"},
        {{"--display="}, "--display :"},
        {{"--audio-delay="}, "--audio-delay :"},
        {{"--window="}, "--window=:"},
        // Values given to options that take none.
        {{"--no-mode-switch=1"}, "--no-mode-switch takes no value"},
        {{"--help=yes"}, "--help takes no value"},
        {{"--version="}, "--version takes no value"},
        {{"--list-displays=2"}, "--list-displays takes no value"},
        {{"--loop=3"}, "--loop takes no value"},
        // XScreenSaver's options: only for a hack, one window, and a real id.
        {{"-root"}, "-root goes with --screensaver only"},
        {{"-window-id", "0x12"}, "-window-id goes with --screensaver only"},
        {{"--screensaver", "-root", "-window-id", "5"}, "-window-id and -root exclude each other"},
        {{"--screensaver", "--window"}, "--window does not go with it"},
        {{"--screensaver", "--display", "2"}, "--display does not go with it"},
        {{"--screensaver", "-window-id"}, "-window-id needs a value"},
        {{"--screensaver", "-window-id", "0"}, "-window-id 0: not a window id"},
        {{"--screensaver", "-window-id", "0x"}, "-window-id 0x: not a window id"},
        {{"--screensaver", "-window-id", "0x1g"}, "-window-id 0x1g: not a window id"},
        {{"--screensaver", "-window-id", "12ab"}, "-window-id 12ab: not a window id"},
        {{"--screensaver", "-window-id", "0x100000000"}, "-window-id 0x100000000: not a window id"},
        {{"--screensaver", "-window-id", "-5"}, "-window-id -5: not a window id"},
        // Bad window sizes: no x, zero, negative, signs, blanks, overflow, beyond the limit,
        // trailing garbage.
        {{"--window=800"}, "--window=800:"},
        {{"--window=800x"}, "--window=800x:"},
        {{"--window=x600"}, "--window=x600:"},
        {{"--window=0x600"}, "--window=0x600:"},
        {{"--window=800x0"}, "--window=800x0:"},
        {{"--window=-800x600"}, "--window=-800x600:"},
        {{"--window=+800x600"}, "--window=+800x600:"},
        {{"--window=800x-600"}, "--window=800x-600:"},
        {{"--window=800 x600"}, "--window=800 x600:"},
        {{"--window=800X600"}, "--window=800X600:"},
        {{"--window=16385x600"}, "--window=16385x600:"},
        {{"--window=99999999999999999999x600"}, "--window=99999999999999999999x600:"},
        {{"--window=800x600x24"}, "--window=800x600x24:"},
        {{"--window=800x600px"}, "--window=800x600px:"},
        {{"--window=800.0x600"}, "--window=800.0x600:"},
        // Bad display numbers.
        {{"--display", "0"}, "--display 0:"},
        {{"--display", "-1"}, "--display -1:"},
        {{"--display", "+2"}, "--display +2:"},
        {{"--display", "two"}, "--display two:"},
        {{"--display", "2x"}, "--display 2x:"},
        {{"--display", "1000"}, "--display 1000:"},
        {{"--display", "4294967297"}, "--display 4294967297:"},
        // Bad offsets: out of range, overflow, fractions, units, lone signs.
        {{"--audio-delay=501"}, "--audio-delay 501:"},
        {{"--audio-delay=-501"}, "--audio-delay -501:"},
        {{"--audio-delay=9223372036854775808"}, "--audio-delay 9223372036854775808:"},
        {{"--audio-delay=12.5"}, "--audio-delay 12.5:"},
        {{"--audio-delay=100ms"}, "--audio-delay 100ms:"},
        {{"--audio-delay=-"}, "--audio-delay -:"},
        {{"--audio-delay=--5"}, "--audio-delay --5:"},
        // Duplicates, whatever the values.
        {{"--window", "--window=800x600"}, "--window is given twice"},
        {{"--display", "1", "--display=1"}, "--display is given twice"},
        {{"--audio-delay=10", "--audio-delay=20"}, "--audio-delay is given twice"},
        {{"--no-mode-switch", "--no-mode-switch"}, "--no-mode-switch is given twice"},
        {{"--loop", "--window", "--loop"}, "--loop is given twice"},
        {{"--help", "--help"}, "--help is given twice"},
        {{"--help", "/?"}, "--help is given twice"},
        {{"/?", "/?"}, "--help is given twice"},
        {{"--version", "--version"}, "--version is given twice"},
        {{"--list-displays", "--list-displays"}, "--list-displays is given twice"},
        {{"--display", "1", "--display"}, "--display is given twice"},
        {{"--screensaver", "--screensaver"}, "--screensaver is given twice"},
        {{"--screensaver", "-root", "-root"}, "-root is given twice"},
        {{"--screensaver", "-window-id", "5", "-window-id", "5"}, "-window-id is given twice"},
        // The argument's own fault comes before the repeat.
        {{"--loop", "--loop=1"}, "--loop takes no value: '--loop=1'"},
        // XScreenSaver's options take no '=' form.
        {{"--screensaver", "-window-id=5"}, "unknown option '-window-id=5'"},
        {{"--screensaver", "-root=1"}, "unknown option '-root=1'"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const char* a : c.args)
            line += std::string(a) + " ";
        SCOPED_TRACE(line);
        ShowOptions options;
        std::string error;
        // If a bad line is accepted, the choices read from it are printed, which shows how it was
        // misread.
        ASSERT_FALSE(parse(c.args, &options, &error)) << describe(options);
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
        // A newline at the very end counts too, so whoever prints the error has to end the line.
        EXPECT_EQ(error.find('\n'), std::string::npos) << "more than one line: " << error;
    }
}

TEST(ShowOptions, HelpListsEveryOptionAndTheUsageLineToo)
{
    // The names carry their value forms, so the help and the usage line must both write
    // "--audio-delay=MS" in just this way. A new option is checked only once it is added to this
    // list.
    const char* const names[] = {"--window[=WxH]", "--display N",     "--audio-delay=MS", "--no-mode-switch", "--loop",
                                 "--screensaver",  "--list-displays", "--help",           "--version"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_NE(std::string(show_help_text).find(name), std::string::npos);
        EXPECT_NE(std::string(show_usage_line).find(name), std::string::npos);
    }
    // The offset says which way it goes, and the show warns of its flashes.
    EXPECT_NE(std::string(show_help_text).find("picture is held back"), std::string::npos);
    EXPECT_NE(std::string(show_help_text).find("flashes"), std::string::npos);
    // The same text on every platform: nothing that belongs to one window system alone.
    for (const char* word : {"X server", "X11", "Xlib", "Wayland", "~/"}) {
        SCOPED_TRACE(word);
        // The search minds case and finds a word inside a longer one, so "XWayland" would fail as
        // well. Only the help text is held to this, not the usage line.
        EXPECT_EQ(std::string(show_help_text).find(word), std::string::npos);
    }
}

// The wanted size is the largest 4:3 one within three quarters of both width and height, with a
// lower limit for small displays and a fixed size when none is known.
TEST(ShowOptions, DefaultWindowIsFourThirdsAndFitsTheDisplayComfortably)
{
    struct Case {
        // The room left for windows, not the whole screen: a 1080-row display with a 40-row panel
        // comes in as 1040. Zero stands for a size that is not known.
        int usable_w, usable_h;
        int want_w, want_h;
    };
    // Sizes are whole steps of 4x3. For 1080x1920, three quarters of the width is 810; 202 steps
    // fit, giving 808x606. For 1280x1024 the height would allow 1024x768, but the width stops it
    // at 960x720. For 400x300 the rule gives 300x225, raised to 320x240. That does not fit
    // 300x200, where 66 steps give 264x198.
    const Case cases[] = {
        {1920, 1080, 1080, 810},                                                    // three quarters of the height
        {1920, 1040, 1040, 780},                                                    // a panel takes 40 rows
        {1024, 768, 768, 576},   {3840, 2160, 2160, 1620}, {1280, 1024, 960, 720},  // three quarters of the width
        {1080, 1920, 808, 606},                                                     // a portrait display
        {400, 300, 320, 240},  // never smaller than 320x240 where that fits
        {300, 200, 264, 198},  // a smaller display gets its own largest 4:3
        {0, 0, 800, 600},      // no size known
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.usable_w) + "x" + std::to_string(c.usable_h));
        // No row wants a zero, so a size left unwritten fails the two comparisons below; the shape
        // check alone would let 0x0 through.
        int w = 0, h = 0;
        default_window_size(c.usable_w, c.usable_h, &w, &h);
        EXPECT_EQ(w, c.want_w);
        EXPECT_EQ(h, c.want_h);
        // Multiplying across keeps the 4:3 check exact in integers: 808 * 3 and 606 * 4 are both
        // 2424, while a width of 810 would need a height of 607.5.
        EXPECT_EQ(w * 3, h * 4);
    }
}
