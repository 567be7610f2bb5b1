// Files and folders on Windows, through the UTF-16 calls; see process.h.
#include "platform/process.h"
#include "platform/windows_text.h"

#include "support/failure_reason.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <direct.h>
#include <io.h>

// Opened without access rights (a folder too), the volume's serial number and the file's
// index. A file the system will not open for that (locked, or no right to look) still
// gets its kind from its attributes, without an identity.
PathKind path_kind(const std::string& path, FileIdentity* identity)
{
    *identity = FileIdentity{};
    std::wstring name = utf16_of(path);
    HANDLE file = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD attributes = GetFileAttributesW(name.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            errno = ENOENT;
            return path_missing;
        }
        return attributes & FILE_ATTRIBUTE_DIRECTORY ? path_folder : path_regular_file;
    }
    PathKind kind = path_other;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(file, &info)) {
        identity->device = info.dwVolumeSerialNumber;
        identity->file = uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
        if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            kind = path_folder;
        else if (GetFileType(file) == FILE_TYPE_DISK)
            kind = path_regular_file;
    }
    CloseHandle(file);
    return kind;
}

// _wfopen, the path through UTF-16.
FILE* open_stream_for_reading(const std::string& path)
{
    return _wfopen(utf16_of(path).c_str(), L"rb");
}

// _wunlink.
bool remove_file(const std::string& path)
{
    return _wunlink(utf16_of(path).c_str()) == 0;
}

// _wrmdir.
bool remove_empty_folder(const std::string& path)
{
    return _wrmdir(utf16_of(path).c_str()) == 0;
}

// _wchdir.
bool enter_folder(const std::string& path)
{
    return _wchdir(utf16_of(path).c_str()) == 0;
}

// FindFirstFileW over "folder\*".
bool folder_names(const std::string& path, std::vector<std::string>* names)
{
    names->clear();
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((utf16_of(path) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
        return false;
    }
    do {
        std::string name = utf8_of(found.cFileName);
        if (name != "." && name != "..")
            names->push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return true;
}

// MoveFileExW without MOVEFILE_REPLACE_EXISTING, which refuses an existing name.
bool rename_to_new_name(const std::string& from_path, const std::string& to_path)
{
    if (MoveFileExW(utf16_of(from_path).c_str(), utf16_of(to_path).c_str(), 0))
        return true;
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return set_failure_reason("'%s' exists", to_path.c_str());
    return set_failure_reason("%s", system_message(error).c_str());
}
