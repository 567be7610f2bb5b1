// Where the show's files lie, seen from the program's own place, on Windows: data\ beside
// the exe, as the zip holds it. Paths go through UTF-16. See process.h.
#include "platform/process.h"

// The exe's own folder, where the zip puts data\ (and a build tree links the repository's).
std::string show_folder_of_program()
{
    std::string program = executable_path();
    size_t slash = program.rfind('/');
    if (slash == std::string::npos)
        return "";
    std::string dir = program.substr(0, slash);
    std::string resolved;
    FileIdentity identity;
    return path_kind(dir + "/data", &identity) == path_folder && resolved_path(dir, &resolved) ? resolved : "";
}
