// Setting the test process's own environment, for the libraries that read it (TurboJPEG's
// encoder settings): POSIX in environment_posix.cpp, Windows in environment_windows.cpp.
#pragma once

// Sets the variable to value, or removes it when value is null.
void set_environment(const char* name, const char* value);
