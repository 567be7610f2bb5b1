// The displays the viewer can choose from, as SDL numbers them (the primary first), counted
// from 1 for people: --list-displays and the check of --display before anything starts.
#include "host/window.h"

#include <SDL.h>
#include <cstdio>
#include <cstring>

// The driver SDL has fallen back to, when no display answers; see window.h.
const char* showless_video_driver()
{
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0))
        return driver;
    return nullptr;
}

// SDL's video, for the display questions only: it opens no window. False, with one line,
// when no display answers.
static bool video_up(const char* why)
{
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "quillonbrasket: %s: no display answers (SDL: %s)\n", why, SDL_GetError());
        return false;
    }
    if (const char* driver = showless_video_driver()) {
        fprintf(stderr, "quillonbrasket: %s: no display answers (SDL has only its %s driver, which shows nothing)\n",
                why, driver);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    return true;
}

// Lists the displays; see window.h.
int list_displays()
{
    if (!video_up("--list-displays"))
        return 1;
    int count = SDL_GetNumVideoDisplays();
    for (int i = 0; i < count; i++) {
        SDL_Rect bounds = {};
        SDL_GetDisplayBounds(i, &bounds);
        const char* name = SDL_GetDisplayName(i);
        // SDL puts the primary display first.
        printf("%d: %s %dx%d at %d,%d%s\n", i + 1, name ? name : "(no name)", bounds.w, bounds.h, bounds.x, bounds.y,
               i == 0 ? " (primary)" : "");
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return count > 0 ? 0 : 1;
}

// Whether display number n exists; see window.h.
bool display_exists(int n, int* count)
{
    *count = -1;
    // Without any display the show runs without a picture, whatever was chosen.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0 || showless_video_driver())
        return true;
    *count = SDL_GetNumVideoDisplays();
    // The window opens on this video start; it is not shut down.
    return *count < 0 || n <= *count;
}
