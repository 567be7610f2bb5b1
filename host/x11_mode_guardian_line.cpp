// The one message the guardian acts on, written by the show and read by the guardian.
#include "host/x11_mode_guardian.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns a CRTC's desktop state into one line of blank-separated fields and back. The writer and
// the reader must keep the same field order, and the output count goes ahead of the ids so the
// reader knows how many to take.
const char mode_guardian_program[] = "quillonbrasket-mode-guardian";

// See x11_mode_guardian.h.
std::string mode_guardian_switching_line(const char* display_name, const GuardedCrtc& crtc)
{
    if (!display_name || !*display_name || strpbrk(display_name, " \t\n"))
        return "";
    char head[512];
    snprintf(head, sizeof head, "switching %s %lu %lu %d %d %u %d %d %d %d %d", display_name, crtc.crtc,
             crtc.desktop_mode, crtc.x, crtc.y, crtc.rotation, crtc.screen_w, crtc.screen_h, crtc.screen_mm_w,
             crtc.screen_mm_h, (int)crtc.outputs.size());
    std::string line = head;
    for (unsigned long output : crtc.outputs)
        line += " " + std::to_string(output);
    return line + "\n";
}

// See x11_mode_guardian.h.
bool read_mode_guardian_switching_line(const std::string& line, std::string* display_name, GuardedCrtc* crtc)
{
    char name[256];
    int consumed = 0, output_count = 0;
    // %n does not count in sscanf's result, so 11 means the name and all ten numbers were read;
    // "restored" gives 0.
    if (sscanf(line.c_str(), "switching %255s %lu %lu %d %d %u %d %d %d %d %d%n", name, &crtc->crtc,
               &crtc->desktop_mode, &crtc->x, &crtc->y, &crtc->rotation, &crtc->screen_w, &crtc->screen_h,
               &crtc->screen_mm_w, &crtc->screen_mm_h, &output_count, &consumed)
            != 11
        || output_count < 0 || output_count > 64)
        return false;
    const char* rest = line.c_str() + consumed;
    crtc->outputs.clear();
    for (int i = 0; i < output_count; i++) {
        char* end = nullptr;
        // strtoul skips the blank before an id: after a count of 2, rest goes from " 66 70" to "
        // 70". Finding no digits means fewer ids than counted; crtc is then already overwritten,
        // display_name is not.
        unsigned long output = strtoul(rest, &end, 10);
        if (end == rest)
            return false;
        crtc->outputs.push_back(output);
        rest = end;
    }
    *display_name = name;
    return true;
}
