// Where the show's files lie, seen from the program's own place, on Linux (and the
// browser build, which never asks): see process.h.
#include "platform/process.h"

// The installed show's folder, at the install's relation from the program's folder (bin/
// beside share/quillonbrasket, or the games folders of the Debian package); then the
// program's own folder, where a build tree links the repository's data.
std::string show_folder_of_program()
{
    std::string program = executable_path();
    if (program.empty())
        return "";
    std::string dir = program.substr(0, program.rfind('/'));
    for (const std::string& candidate : {dir + "/" QB_INSTALLED_SHOW_FROM_PROGRAM, dir}) {
        std::string resolved;
        FileIdentity identity;
        if (path_kind(candidate + "/data", &identity) == path_folder && resolved_path(candidate, &resolved))
            return resolved;
    }
    return "";
}
