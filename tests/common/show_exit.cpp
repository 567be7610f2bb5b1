/*
 * Counts each call, then throws ShowExit, so control leaves by unwinding instead of returning.
 */
#include "tests/common/gl_fixture.h"
#include "timeline/timeline.h"

int show_exit_count;

void restore_and_exit()
{
    show_exit_count++;
    throw ShowExit{};
}
