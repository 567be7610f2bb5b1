/*
 * Writes through setenv, replacing any old value; an empty string stays set.
 */
#include "tests/common/environment.h"

#include <cstdlib>

void set_environment(const char* name, const char* value)
{
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}
