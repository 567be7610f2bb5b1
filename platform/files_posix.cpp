// Files and folders on Linux: stat, unlink, rmdir, chdir, readdir and a rename that
// replaces nothing; see process.h.
#include "platform/process.h"

#include "support/failure_reason.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

// stat, which follows links.
PathKind path_kind(const std::string& path, FileIdentity* identity)
{
    *identity = FileIdentity{};
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return path_missing;
    identity->device = uint64_t(info.st_dev);
    identity->file = uint64_t(info.st_ino);
    if (S_ISREG(info.st_mode))
        return path_regular_file;
    return S_ISDIR(info.st_mode) ? path_folder : path_other;
}

// unlink.
bool remove_file(const std::string& path)
{
    return unlink(path.c_str()) == 0;
}

// rmdir.
bool remove_empty_folder(const std::string& path)
{
    return rmdir(path.c_str()) == 0;
}

// fopen.
FILE* open_stream_for_reading(const std::string& path)
{
    return fopen(path.c_str(), "rb");
}

// chdir.
bool enter_folder(const std::string& path)
{
    return chdir(path.c_str()) == 0;
}

// readdir.
bool folder_names(const std::string& path, std::vector<std::string>* names)
{
    names->clear();
    DIR* folder = opendir(path.c_str());
    if (!folder)
        return false;
    while (dirent* entry = readdir(folder))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names->push_back(entry->d_name);
    closedir(folder);
    return true;
}

// A second name made by link(), which fails when to_path exists, then the first one
// removed. File systems without hard links (FAT, some network shares) get a rename after
// a look, which leaves a moment in which a file made there would be replaced.
bool rename_to_new_name(const std::string& from_path, const std::string& to_path)
{
    if (link(from_path.c_str(), to_path.c_str()) == 0) {
        unlink(from_path.c_str());
        return true;
    }
    if (errno == EEXIST)
        return set_failure_reason("'%s' exists", to_path.c_str());
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK)
        return set_failure_reason("%s", strerror(errno));
    struct stat info;
    if (lstat(to_path.c_str(), &info) == 0)
        return set_failure_reason("'%s' exists", to_path.c_str());
    if (rename(from_path.c_str(), to_path.c_str()) != 0)
        return set_failure_reason("%s", strerror(errno));
    return true;
}
