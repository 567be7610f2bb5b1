// The show's road from its command line to its frame loop: the answers of the command line
// (main.cpp), the start-up in its fixed order (start.cpp, shared with the capture tool and
// the browser's host), the show's own folder for a show started away from it
// (show_folder.cpp), and the endless frame loop with its end of frame (frame_loop.cpp). The
// process entry that calls show_main is the platform's: linux_main.cpp, windows_main.cpp.
// The one way out, restore_and_exit, is frame_loop.cpp's too, declared where the show's
// end calls it (timeline/timeline.h).
#pragma once

struct ShowOptions;
struct SoundStream;

// The show's command line read and answered (main.cpp); called by the platform's process
// entry (linux_main.cpp, windows_main.cpp) with the arguments as UTF-8. Returns the exit
// status of an answer (--help, --version, --list-displays) or a fault; the show itself
// ends the process.
int show_main(int argc, char** argv);

// Brings the show up with the viewer's choices and runs the frame loop for ever. A display
// chosen that does not exist is told in one line and returns status 2, before anything
// starts. Called by show_main.
int demo_main(const ShowOptions& options);
// demo_main's start-up alone, up to the music playing: the frame loop (run_schedule, then
// end_frame) is the caller's. False, after the line, where the display chosen does not exist.
bool demo_start(const ShowOptions& options);

// Where the working folder has no data folder, makes the folder holding the show's own
// data/ (the installed show's; the repository's for a built show) the working folder, so
// that the show reads its files there, and says so in one line. Nothing where ./data is
// there. Called by demo_start before any thread starts.
void enter_show_folder();

// The show's start-up in its fixed order, for the show and the capture tool alike: the
// sound layer and the music stream (*music, null without music), the picture
// (open_picture makes the GL context the scenes draw into; false stops the start-up
// there), the start-up drawing state and the five textures, then the music playing at
// full volume. False when open_picture refused.
// sound_flags go to sound_init (sound_silent for a screensaver).
bool start_show(bool (*open_picture)(), SoundStream** music, unsigned sound_flags = 0);

// Samples the show clock, drains window events, presents the frame. Called by the frame
// loop after each run_schedule.
void end_frame();
