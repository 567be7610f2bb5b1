// For the gamepad test only, never installed: the show's own host (start-up, window, event
// drain, exit) with a frame loop that plugs SDL virtual pads in and presses their buttons,
// as a player would. The host's own event handling sees them as any pad. The script, in ms
// from the first frame: a pad plugged in at 500, every button but the asked one and the
// four that leave (B, Back, Guide, Start) pressed and let go, and the sticks and triggers
// moved, from 1000, the pad pulled out at 1800 and
// a second one plugged in at 2100, whose asked-for button goes down at 2600. One line on
// stdout for each step; the press's line holds the monotonic time in ns.
//
//   gamepad_probe BUTTON [show options]   BUTTON: an SDL game controller button name (b, a, start...)
#include "host/show.h"
#include "host/show_options.h"
#include "timeline/timeline.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <time.h>
#include <vector>

// The pad's joystick buttons in the order of SDL's controller buttons, so that joystick
// button i is controller button i; axes likewise.
static const char pad_mapping_fields[] =
    "a:b0,b:b1,x:b2,y:b3,back:b4,guide:b5,start:b6,leftstick:b7,rightstick:b8,leftshoulder:b9,"
    "rightshoulder:b10,dpup:b11,dpdown:b12,dpleft:b13,dpright:b14,leftx:a0,lefty:a1,rightx:a2,"
    "righty:a3,lefttrigger:a4,righttrigger:a5,";

static long long monotonic_ns()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000ll + now.tv_nsec;
}

static void say(const char* line)
{
    printf("%s\n", line);
    fflush(stdout);
}

// Plugs in a virtual pad with the controller's buttons and axes and its mapping; the
// joystick the probe presses its buttons on.
static SDL_Joystick* plug_pad(const char* name)
{
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1;
    desc.vendor_id = 0x1209;  // pid.codes' test vendor
    desc.product_id = 0x0001;
    desc.name = name;
    int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) {
        fprintf(stderr, "gamepad_probe: no virtual pad (SDL: %s)\n", SDL_GetError());
        exit(3);
    }
    char guid[64];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof guid);
    std::string mapping = std::string(guid) + "," + name + "," + pad_mapping_fields;
    if (SDL_GameControllerAddMapping(mapping.c_str()) < 0) {
        fprintf(stderr, "gamepad_probe: mapping refused (SDL: %s)\n", SDL_GetError());
        exit(3);
    }
    SDL_Joystick* pad = SDL_JoystickOpen(index);
    if (!pad) {
        fprintf(stderr, "gamepad_probe: cannot open the virtual pad (SDL: %s)\n", SDL_GetError());
        exit(3);
    }
    return pad;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: gamepad_probe BUTTON [show options]\n");
        return 2;
    }
    SDL_GameControllerButton asked = SDL_GameControllerGetButtonFromString(argv[1]);
    if (asked == SDL_CONTROLLER_BUTTON_INVALID || asked > SDL_CONTROLLER_BUTTON_DPAD_RIGHT) {
        fprintf(stderr, "gamepad_probe: not a button: %s\n", argv[1]);
        return 2;
    }
    ShowOptions options;
    std::string error;
    if (!parse_show_options(argc - 1, argv + 1, &options, &error)) {
        fprintf(stderr, "gamepad_probe: %s\n", error.c_str());
        return 2;
    }
    demo_start(options);

    SDL_Joystick* pad = nullptr;
    Uint32 first_ms = 0;
    int step = 0;
    for (;;) {
        run_schedule();
        end_frame();
        Uint32 now_ms = SDL_GetTicks();
        if (first_ms == 0)
            first_ms = now_ms;
        Uint32 since_ms = now_ms - first_ms;
        if (step == 0 && since_ms >= 500) {
            pad = plug_pad("Probe pad one");
            say("plugged one");
            step++;
        } else if (step >= 1 && step <= 2 * SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 2 && since_ms >= 1000) {
            // One button a frame, down then up, the asked one left out; then the axes.
            int button = (step - 1) / 2;
            bool down = (step - 1) % 2 == 0;
            bool leaves = button == SDL_CONTROLLER_BUTTON_B || button == SDL_CONTROLLER_BUTTON_BACK
                || button == SDL_CONTROLLER_BUTTON_GUIDE || button == SDL_CONTROLLER_BUTTON_START;
            if (button <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT && button != asked && !leaves)
                SDL_JoystickSetVirtualButton(pad, button, down ? SDL_PRESSED : SDL_RELEASED);
            if (button > SDL_CONTROLLER_BUTTON_DPAD_RIGHT)
                for (int axis = 0; axis < SDL_CONTROLLER_AXIS_MAX; axis++)
                    SDL_JoystickSetVirtualAxis(pad, axis, down ? SDL_JOYSTICK_AXIS_MAX : 0);
            step++;
            if (step == 2 * SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 3)
                say("pressed the others");
        } else if (step == 2 * SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 3 && since_ms >= 1800) {
            SDL_JoystickID id = SDL_JoystickInstanceID(pad);
            SDL_JoystickClose(pad);
            for (int i = 0; i < SDL_NumJoysticks(); i++)
                if (SDL_JoystickIsVirtual(i) && SDL_JoystickGetDeviceInstanceID(i) == id)
                    SDL_JoystickDetachVirtual(i);
            say("pulled one");
            step++;
        } else if (step == 2 * SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 4 && since_ms >= 2100) {
            pad = plug_pad("Probe pad two");
            say("plugged two");
            step++;
        } else if (step == 2 * SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 5 && since_ms >= 2600) {
            SDL_JoystickSetVirtualButton(pad, asked, SDL_PRESSED);
            printf("pressed %s at %lld\n", argv[1], monotonic_ns());
            fflush(stdout);
            step++;
        }
    }
}
