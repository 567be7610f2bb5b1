// The process on Windows: see process.h. Paths go to the system as UTF-16 and come back as
// UTF-8 with '/' between folders, so that the callers' path arithmetic is the same as on
// Linux.
#include "platform/process.h"
#include "platform/windows_text.h"

#include "support/failure_reason.h"

#include <windows.h>
#include <shellapi.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <direct.h>
#include <io.h>
#include <sys/stat.h>

// 100 ns units of a FILETIME.
static double filetime_ms(const FILETIME& t)
{
    return double(uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 1e4;
}

// The performance counter.
double monotonic_clock_ms()
{
    static const double ticks_per_ms = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return double(frequency.QuadPart) / 1e3;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return double(now.QuadPart) / ticks_per_ms;
}

// FILETIME counts from 1601; the Unix epoch lies this many seconds later.
static const double filetime_epoch_offset_s = 11644473600.0;

// The system time, precise.
double wall_clock_s()
{
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    return filetime_ms(now) / 1e3 - filetime_epoch_offset_s;
}

// Kernel and user time of the process and of this thread.
void cpu_time_ms(double* process_ms, double* thread_ms)
{
    FILETIME created, ended, kernel, user;
    *process_ms = *thread_ms = 0;
    if (GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user))
        *process_ms = filetime_ms(kernel) + filetime_ms(user);
    if (GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user))
        *thread_ms = filetime_ms(kernel) + filetime_ms(user);
}

// The process's creation time against the system time.
double ms_since_process_start()
{
    FILETIME created, ended, kernel, user, now;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user))
        return -1;
    GetSystemTimePreciseAsFileTime(&now);
    return filetime_ms(now) - filetime_ms(created);
}

static volatile LONG quit_flag;
static void (*quit_callback)(int);

// The console's handler thread: Ctrl+C and Ctrl+Break ask the process to quit. A closed
// console window, a logoff or a shutdown end the process once this returns, so it waits
// for the main thread to take the way out itself (the system's limit is 5 s).
static BOOL WINAPI on_console_event(DWORD event)
{
    InterlockedExchange(&quit_flag, 1);
    if (quit_callback)
        quit_callback(event == CTRL_C_EVENT ? 2 : 15);  // SIGINT's and SIGTERM's numbers
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Sleep(4000);
    return TRUE;
}

// The console's Ctrl+C, Ctrl+Break and close set the quit request.
void catch_quit_requests(void (*on_request)(int way))
{
    quit_callback = on_request;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

// Whether the console asked to quit.
bool quit_requested()
{
    return InterlockedCompareExchange(&quit_flag, 0, 0) != 0;
}

// _putenv_s sets the C runtime's copy and the process's own.
void set_environment_default(const char* name, const char* value)
{
    const char* old = getenv(name);
    if (!old)
        _putenv_s(name, value);
}

// GetModuleFileNameW of the program.
std::string executable_path()
{
    std::wstring path(32768, L'\0');
    DWORD size = GetModuleFileNameW(nullptr, &path[0], DWORD(path.size()));
    if (size == 0 || size >= path.size())
        return "";
    path.resize(size);
    return forward_slashes(utf8_of(path.c_str()));
}

// GetFullPathNameW of an existing path.
bool resolved_path(const std::string& path, std::string* resolved)
{
    std::wstring wide_path = utf16_of(path);
    if (wide_path.empty() || GetFileAttributesW(wide_path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return false;
    std::wstring full(32768, L'\0');
    DWORD size = GetFullPathNameW(wide_path.c_str(), DWORD(full.size()), &full[0], nullptr);
    if (size == 0 || size >= full.size())
        return false;
    full.resize(size);
    std::string text = forward_slashes(utf8_of(full.c_str()));
    // A folder's full path may end in a separator; the callers take the last name off it.
    while (text.size() > 3 && text.back() == '/')
        text.pop_back();
    *resolved = text;
    return true;
}

// From a root, a drive or a share.
bool path_is_absolute(const std::string& path)
{
    if (!path.empty() && (path[0] == '/' || path[0] == '\\'))
        return true;
    return path.size() >= 3 && path[1] == ':' && (path[2] == '/' || path[2] == '\\');
}

// _wgetcwd.
std::string working_directory()
{
    wchar_t* directory = _wgetcwd(nullptr, 0);
    if (!directory)
        return "";
    std::string text = forward_slashes(utf8_of(directory));
    free(directory);
    return text;
}

// GetTempPathW, without its last separator; "" when the system does not say.
std::string temporary_files_folder()
{
    wchar_t temp[MAX_PATH + 1];
    DWORD size = GetTempPathW(MAX_PATH + 1, temp);
    if (size == 0 || size > MAX_PATH)
        return "";
    std::string folder = forward_slashes(utf8_of(temp));
    while (folder.size() > 3 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// A folder under GetTempPathW, named from the prefix, the process id and a count.
bool make_temporary_folder(const char* prefix, std::string* made)
{
    std::string base = temporary_files_folder();
    if (base.empty())
        return set_failure_reason("cannot find the folder for temporary files: %s",
                                  system_message(GetLastError()).c_str());
    if (base.back() != '/')
        base += '/';
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string path = base + prefix + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
        if (CreateDirectoryW(utf16_of(path).c_str(), nullptr)) {
            *made = path;
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return set_failure_reason("cannot make a temporary folder '%s': %s", path.c_str(),
                                      system_message(GetLastError()).c_str());
    }
    return set_failure_reason("cannot make a temporary folder in '%s': every name is taken", base.c_str());
}

// Copies the files (not the folders) directly inside from into the new folder to.
static bool copy_folder_files(const std::wstring& from, const std::wstring& to)
{
    if (!CreateDirectoryW(to.c_str(), nullptr))
        return set_failure_reason("%s", system_message(GetLastError()).c_str());
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((from + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return true;
    bool ok = true;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        if (!CopyFileW((from + L"\\" + found.cFileName).c_str(), (to + L"\\" + found.cFileName).c_str(), TRUE))
            ok = set_failure_reason("%s", system_message(GetLastError()).c_str());
    } while (ok && FindNextFileW(search, &found));
    FindClose(search);
    return ok;
}

// A symbolic link to the folder where Windows allows one (developer mode, or an
// administrator) and it leads there; otherwise a folder holding copies of its files, which
// for the show's data folder (six files, a few MB) costs a moment. Wine, for one, reports
// a symbolic link made that leads nowhere.
bool link_folder(const std::string& target, const std::string& link_path)
{
    // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE, which older systems refuse as unknown.
    const DWORD unprivileged = 0x2;
    // A link's target is kept as written and read back by the file system, which takes
    // only backslashes.
    std::wstring wide_target = utf16_of(target), wide_link = utf16_of(link_path);
    for (std::wstring* path : {&wide_target, &wide_link})
        for (wchar_t& c : *path)
            if (c == L'/')
                c = L'\\';
    bool linked =
        CreateSymbolicLinkW(wide_link.c_str(), wide_target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | unprivileged)
        || (GetLastError() == ERROR_INVALID_PARAMETER
            && CreateSymbolicLinkW(wide_link.c_str(), wide_target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY));
    if (linked && GetFileAttributesW((wide_link + L"\\").c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    if (linked)
        RemoveDirectoryW(wide_link.c_str());
    return copy_folder_files(wide_target, wide_link);
}

// A link is removed as a folder; a folder of copies loses its files first.
void remove_folder_link(const std::string& link_path)
{
    std::wstring link = utf16_of(link_path);
    for (wchar_t& c : link)
        if (c == L'/')
            c = L'\\';
    DWORD attributes = GetFileAttributesW(link.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((link + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                    DeleteFileW((link + L"\\" + found.cFileName).c_str());
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
    }
    RemoveDirectoryW(link.c_str());
}

// _wmkdir.
bool make_folder(const std::string& path)
{
    return _wmkdir(utf16_of(path).c_str()) == 0;
}

// _wopen with _O_EXCL in binary mode, not inherited.
int create_new_file(const std::string& path)
{
    return _wopen(utf16_of(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

// MoveFileExW, which, unlike the C runtime's rename, replaces an existing file.
bool replace_file(const std::string& from_path, const std::string& to_path)
{
    if (!MoveFileExW(utf16_of(from_path).c_str(), utf16_of(to_path).c_str(), MOVEFILE_REPLACE_EXISTING))
        return set_failure_reason("%s", system_message(GetLastError()).c_str());
    return true;
}

// _wopen in binary mode, not inherited.
int open_file_for_reading(const char* path)
{
    std::wstring name = utf16_of(path);
    int fd = _wopen(name.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    // Windows refuses to open a folder as a file with "permission denied"; say what it is.
    if (fd < 0 && errno == EACCES) {
        DWORD attributes = GetFileAttributesW(name.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            errno = EISDIR;
    }
    return fd;
}

// ReadFile at an offset.
bool read_file_at(int fd, int64_t offset, void* bytes, size_t size)
{
    HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (offset < 0 || file == INVALID_HANDLE_VALUE)
        return false;
    size_t got = 0;
    while (got < size) {
        OVERLAPPED at = {};
        uint64_t position = uint64_t(offset) + got;
        at.Offset = DWORD(position);
        at.OffsetHigh = DWORD(position >> 32);
        DWORD chunk = DWORD(size - got > 0x40000000 ? 0x40000000 : size - got);
        DWORD read = 0;
        if (!ReadFile(file, static_cast<uint8_t*>(bytes) + got, chunk, &read, &at) || read == 0)
            return false;
        got += read;
    }
    return true;
}

// _fstat64: the C runtime's fstat has a 32-bit size, which makes a file of 2 GiB or more
// negative or small.
bool open_file_kind(int fd, PathKind* kind, int64_t* size_bytes)
{
    struct _stat64 info;
    if (_fstat64(fd, &info) != 0)
        return false;
    int type = info.st_mode & _S_IFMT;
    *kind = type == _S_IFREG ? path_regular_file : type == _S_IFDIR ? path_folder : path_other;
    *size_bytes = *kind == path_regular_file ? int64_t(info.st_size) : 0;
    return true;
}

// _read, in pieces its int count can hold, until the file ends.
int64_t read_file_bytes(int fd, void* bytes, size_t size)
{
    size_t got = 0;
    while (got < size) {
        unsigned chunk = unsigned(size - got > 0x40000000 ? 0x40000000 : size - got);
        int n = _read(fd, static_cast<uint8_t*>(bytes) + got, chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += size_t(n);
    }
    return int64_t(got);
}

// _close.
void close_file(int fd)
{
    _close(fd);
}

// CommandLineToArgvW of GetCommandLineW: the rules of the C runtime's own splitting.
std::vector<std::string> program_arguments(int, char**)
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 0; wide && i < count; i++)
        args.push_back(utf8_of(wide[i]));
    LocalFree(wide);
    return args;
}

// A console, not a file or a pipe.
bool stderr_is_terminal()
{
    return _isatty(_fileno(stderr)) != 0;
}

// GetCurrentProcessId.
int process_id()
{
    return int(GetCurrentProcessId());
}

// The console's output code page before use_utf8_console_output; 0 while it is unchanged.
static volatile LONG console_code_page_before;

static void put_console_code_page_back()
{
    UINT before = UINT(InterlockedExchange(&console_code_page_before, 0));
    if (before != 0)
        SetConsoleOutputCP(before);
}

// SetConsoleOutputCP, undone at the end.
void use_utf8_console_output()
{
    UINT before = GetConsoleOutputCP();
    if (before == 0 || before == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8))
        return;
    InterlockedExchange(&console_code_page_before, LONG(before));
    atexit(put_console_code_page_back);
}

// TerminateProcess on ourselves, not ExitProcess: the libraries' detach code would run
// with the other threads (the audio device's among them) killed wherever they stood.
void exit_process_now(int code)
{
    put_console_code_page_back();
    TerminateProcess(GetCurrentProcess(), UINT(code));
    _exit(code);
}
