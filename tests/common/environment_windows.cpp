#include "tests/common/environment.h"

#include <cstdlib>

// The C runtime's copy of the environment, which getenv reads; an empty value removes.
void set_environment(const char* name, const char* value)
{
    _putenv_s(name, value ? value : "");
}
