// The display mode's guardian on X11: a small process, started as the show first switches a
// mode, that puts the desktop's mode back when the show ends without doing so itself
// (SIGKILL, a crash, a hang ended from outside). The show tells it what it is about to switch, and that it put
// the mode back; end-of-file on its socket without the second is the guardian's cue.
#pragma once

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

// Called first in main, before SDL, GL or any thread starts: where this process was started
// as the show's guardian, it is the guardian from here on and never returns; otherwise
// nothing. The guardian itself is started by tell_mode_guardian_switching, the first time a
// mode is switched: where nothing is switched there is none. It is this program again, in a
// session of its own, ignoring the terminal's signals, holding no X connection, waiting.
void start_mode_guardian();

// Tells the guardian (started now if it is not running yet) the show is about to switch a
// CRTC of the X display display_name away from the desktop's mode to its 800x600 one; from here on the guardian puts it back should
// the show end without telling it tell_mode_guardian_restored. Nothing without a guardian.
void tell_mode_guardian_switching(const char* display_name, const GuardedCrtc& crtc);

// Tells the guardian the desktop's mode is back (or was never switched): it then ends with
// the show and does nothing.
void tell_mode_guardian_restored();

// What the guardian does when the show has gone: on the X display display_name, puts the
// CRTC back as the desktop had it, the screen at its size first, provided it still runs an
// 800x600 mode (else someone else has changed it since, and it is left alone). False, with
// the reason in failure_reason(), when the server cannot be reached or refuses.
bool guardian_put_desktop_mode_back(const char* display_name, const GuardedCrtc& crtc);
