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
