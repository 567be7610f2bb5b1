// Where the show's files lie, seen from the program's own place, on Windows: data\ beside
// the exe, as the zip holds it. Paths go through UTF-16. See process.h.
#include "platform/process.h"
#include "platform/windows_text.h"

#include <cerrno>

// GetFileAttributesW says directory.
bool is_folder(const std::string& path)
{
    std::wstring wide = utf16_of(path);
    DWORD attributes = wide.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// SetCurrentDirectoryW, which _wgetcwd and the C runtime's relative paths follow.
bool enter_folder(const std::string& path)
{
    std::wstring wide = utf16_of(path);
    if (wide.empty() || !SetCurrentDirectoryW(wide.c_str())) {
        errno = ENOENT;
        return false;
    }
    return true;
}

// The exe's own folder, where the zip puts data\ (and a build tree links the repository's).
std::string show_folder_of_program()
{
    std::string program = executable_path();
    size_t slash = program.rfind('/');
    if (slash == std::string::npos)
        return "";
    std::string dir = program.substr(0, slash);
    std::string resolved;
    return is_folder(dir + "/data") && resolved_path(dir, &resolved) ? resolved : "";
}
