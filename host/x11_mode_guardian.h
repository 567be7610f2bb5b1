// The display mode's guardian on X11: a small program of its own, started beside the show
// as the show first switches a mode, that puts the desktop's mode back when the show ends
// without doing so itself (SIGKILL, a crash, a hang ended from outside). The show tells it
// what it is about to switch, and that it put the mode back; end-of-file on its socket
// without the second is the guardian's cue.
#pragma once

#include <string>
#include <vector>

// One CRTC as the desktop had it before the show switched it, and the screen around it.
struct GuardedCrtc {
    unsigned long crtc;                  // RandR CRTC id
    unsigned long desktop_mode;          // RandR mode id the desktop ran on it
    int x, y;                            // its place on the root window, pixels
    unsigned rotation;                   // RandR rotation and reflection bits
    std::vector<unsigned long> outputs;  // RandR output ids it drove
    int screen_w, screen_h;              // the screen's size, pixels
    int screen_mm_w, screen_mm_h;        // and in millimetres
};

// The guardian program's file name. The show looks for it next to itself (a build folder),
// then where the install puts it relative to the show (QB_GUARDIAN_FROM_PROGRAM).
extern const char mode_guardian_program[];

// Tells the guardian (started now if it is not running yet) the show is about to switch a
// CRTC of the X display display_name away from the desktop's mode to its 800x600 one; from
// here on the guardian puts it back should the show end without telling it
// tell_mode_guardian_restored. Without a guardian the show goes on unguarded, with one line.
void tell_mode_guardian_switching(const char* display_name, const GuardedCrtc& crtc);

// Tells the guardian the desktop's mode is back (or was never switched): it then ends with
// the show and does nothing.
void tell_mode_guardian_restored();

// The messages, one line each: "switching DISPLAY crtc mode x y rotation screen_w screen_h
// mm_w mm_h n outputs..." (with its newline), and its reading; false for anything else,
// "restored" included. A display name with a blank in it cannot be sent in one word (no X
// display has one): "" then.
std::string mode_guardian_switching_line(const char* display_name, const GuardedCrtc& crtc);
bool read_mode_guardian_switching_line(const std::string& line, std::string* display_name, GuardedCrtc* crtc);
