// Text between the Windows API and the rest of the program, for the Windows rooms only.
#pragma once

#include <windows.h>

#include <string>

// UTF-8 to UTF-16.
std::wstring utf16_of(const std::string& text);
// UTF-16, null-terminated, to UTF-8.
std::string utf8_of(const wchar_t* text);
// A path with '/' for every '\\'.
std::string forward_slashes(std::string path);
// The system's message for an error code (GetLastError's), on one line.
std::string system_message(DWORD error);
// Makes the attached console show this process's UTF-8 output as UTF-8 (its output code
// page, which the console shares with the shell that started the program); the old code
// page is put back as the process ends, exit_process_now's way or exit's.
void use_utf8_console_output();
