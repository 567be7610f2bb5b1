// The show as Windows' screensaver: the program named quillonbrasket.scr, started by Windows
// with /s (run), /p HWND (the preview in the settings dialog) or /c (settings). For the
// Windows rooms only (windows_main.cpp, windows_screensaver.cpp).
#pragma once

#include <string>
#include <vector>

// What a screensaver's command line asks for.
enum class ScreensaverCall {
    none,      // not a screensaver's command line: the show's own options
    settings,  // /c, /c:HWND or no argument: the settings, which the show has none of
    preview,   // /p HWND, /p:HWND: the picture in the given window
    run,       // /s: fullscreen until the user comes back
    fault,     // a screensaver's option without what it needs
};

// Whether the program's own file is named *.scr (in any case): only then are the
// screensaver's command lines read.
bool program_is_screensaver();
// Reads Windows' screensaver command line (args[0] the program, as program_arguments gives
// it): the letter after '/' or '-' in either case, its window handle after ':' or as the
// next argument. *window is the handle given (the preview's, or the settings' owner), 0
// for none; *error says what is wrong with a fault.
ScreensaverCall read_screensaver_call(const std::vector<std::string>& args, unsigned long* window, std::string* error);
// The settings: a small message box, owned by owner where that is a window, saying there
// are none to set.
void show_screensaver_settings(unsigned long owner);
// From now on any key, any click or the mouse moved more than a few pixels ends the show
// as Esc does. Called before SDL's video starts.
void end_show_on_any_input();
