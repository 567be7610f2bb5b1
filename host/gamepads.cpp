// Gamepads and touch screens as ways out of the show, for a living-room PC or a handheld
// with no Esc key: SDL's game controller layer names the buttons the same on every pad,
// and hot-plugged pads are opened as they come. Nothing else a pad or a finger does has
// any effect.
#include "host/window.h"
#include "support/support.h"

#include <SDL.h>

#include <cmath>

// The longest touch that still counts as a tap, and how far the finger may wander, as a
// fraction of the screen's width or height (SDL's normalised touch coordinates).
static const Uint32 tap_longest_ms = 500;
static const float tap_farthest = 0.05f;

static bool gamepads_up;
// The finger down now, if any: where and when it touched.
static SDL_FingerID tap_finger;
static bool tap_down;
static float tap_x, tap_y;
static Uint32 tap_down_ms;

// Starts SDL's game controller layer: pads already plugged in are announced as added by the
// next drain, like any plugged in later. One line when it cannot start; Esc still works.
void gamepads_open()
{
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        log_line("gamepad: gamepads cannot end the show (SDL: %s); Esc still does", SDL_GetError());
        return;
    }
    gamepads_up = true;
    trace_step("gamepads up");
}

// B (the right face button on Xbox pads, the bottom one on Nintendo's), Back or Select,
// Start and the Guide or Home button: the ones a player reaches for to leave.
static bool is_leave_button(Uint8 button)
{
    return button == SDL_CONTROLLER_BUTTON_B || button == SDL_CONTROLLER_BUTTON_BACK
        || button == SDL_CONTROLLER_BUTTON_START || button == SDL_CONTROLLER_BUTTON_GUIDE;
}

bool gamepad_event_ends_show(const SDL_Event& event)
{
    if (!gamepads_up)
        return false;
    switch (event.type) {
    case SDL_CONTROLLERDEVICEADDED:
        // Opened so that its buttons send events; it is closed as it goes.
        if (!SDL_GameControllerOpen(event.cdevice.which))
            log_line("gamepad: cannot open pad %d (SDL: %s)", int(event.cdevice.which), SDL_GetError());
        else
            trace_step("gamepad: %s added", SDL_GameControllerNameForIndex(event.cdevice.which));
        return false;
    case SDL_CONTROLLERDEVICEREMOVED:
        if (SDL_GameController* pad = SDL_GameControllerFromInstanceID(event.cdevice.which))
            SDL_GameControllerClose(pad);
        return false;
    case SDL_CONTROLLERBUTTONDOWN:
        if (is_leave_button(event.cbutton.button)) {
            trace_step("gamepad: button %s pressed",
                       SDL_GameControllerGetStringForButton(SDL_GameControllerButton(event.cbutton.button)));
            return true;
        }
        return false;
    default:
        return false;
    }
}

bool touch_is_tap(Uint32 held_ms, float moved_x, float moved_y)
{
    return held_ms <= tap_longest_ms && std::fabs(moved_x) <= tap_farthest && std::fabs(moved_y) <= tap_farthest;
}

bool touch_event_ends_show(const SDL_Event& event, bool taps_count)
{
    if (event.type == SDL_FINGERDOWN && !tap_down) {
        tap_down = true;
        tap_finger = event.tfinger.fingerId;
        tap_x = event.tfinger.x;
        tap_y = event.tfinger.y;
        tap_down_ms = event.tfinger.timestamp;
        return false;
    }
    if (event.type != SDL_FINGERUP || !tap_down || event.tfinger.fingerId != tap_finger)
        return false;
    tap_down = false;
    return taps_count
        && touch_is_tap(event.tfinger.timestamp - tap_down_ms, event.tfinger.x - tap_x, event.tfinger.y - tap_y);
}
