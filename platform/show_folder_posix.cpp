// Where the show's files lie, seen from the program's own place, on Linux (and the
// browser build, which never asks): see process.h.
#include "platform/process.h"

#include <sys/stat.h>
#include <unistd.h>

// Whether stat says folder.
bool is_folder(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// chdir.
bool enter_folder(const std::string& path)
{
    return chdir(path.c_str()) == 0;
}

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
        if (is_folder(candidate + "/data") && resolved_path(candidate, &resolved))
            return resolved;
    }
    return "";
}
