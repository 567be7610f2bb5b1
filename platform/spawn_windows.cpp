// Child programs on Windows: SearchPathW, CreateProcessW with a quoted command line and
// an anonymous pipe; see process.h.
#include "platform/process.h"
#include "platform/windows_text.h"

#include "support/failure_reason.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>

const char ffmpeg_install_hint[] = "put ffmpeg.exe into a folder named in PATH";

// A handle of ours the child may inherit: a copy, closed once the child has it.
static HANDLE inheritable_copy(HANDLE handle)
{
    HANDLE copy = nullptr;
    if (handle && handle != INVALID_HANDLE_VALUE)
        DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS);
    return copy;
}

// The program found on the PATH (".exe" added when it has no extension), CreateProcessW
// with the quoted command line and an anonymous pipe as its stdin, in a process group of
// its own, which Ctrl+C does not reach.
bool start_program_with_input(const std::vector<std::string>& args, ChildProgram* child, int* input_fd, bool* not_found,
                              const std::string& error_path)
{
    *not_found = false;
    if (args.empty())
        return set_failure_reason("no program named");
    std::wstring name = utf16_of(args[0]);
    std::wstring found(32768, L'\0');
    DWORD size = SearchPathW(nullptr, name.c_str(), L".exe", DWORD(found.size()), &found[0], nullptr);
    if (size == 0 || size >= found.size()) {
        *not_found = true;
        return set_failure_reason("%s is not on the PATH", args[0].c_str());
    }
    found.resize(size);

    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0))
        return set_failure_reason("cannot make a pipe: %s", system_message(GetLastError()).c_str());
    SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = read_end;
    startup.hStdOutput = inheritable_copy(GetStdHandle(STD_OUTPUT_HANDLE));
    if (error_path.empty()) {
        startup.hStdError = inheritable_copy(GetStdHandle(STD_ERROR_HANDLE));
    } else {
        startup.hStdError =
            CreateFileW(utf16_of(error_path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, &inherit,
                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (startup.hStdError == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            CloseHandle(read_end);
            CloseHandle(write_end);
            if (startup.hStdOutput)
                CloseHandle(startup.hStdOutput);
            return set_failure_reason("cannot make '%s': %s", error_path.c_str(), system_message(error).c_str());
        }
    }
    std::wstring command_line = utf16_of(windows_command_line(args));
    PROCESS_INFORMATION started = {};
    BOOL ok = CreateProcessW(found.c_str(), &command_line[0], nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP, nullptr,
                             nullptr, &startup, &started);
    DWORD error = GetLastError();
    CloseHandle(read_end);
    for (HANDLE copy : {startup.hStdOutput, startup.hStdError})
        if (copy)
            CloseHandle(copy);
    if (!ok) {
        CloseHandle(write_end);
        return set_failure_reason("%s", system_message(error).c_str());
    }
    CloseHandle(started.hThread);
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(write_end), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(write_end);
        TerminateProcess(started.hProcess, 1);
        CloseHandle(started.hProcess);
        return set_failure_reason("cannot use the pipe: %s", strerror(errno));
    }
    *child = reinterpret_cast<ChildProgram>(started.hProcess);
    *input_fd = fd;
    return true;
}

// WaitForSingleObject, then the exit code; the handle is closed.
ChildEnd wait_program(ChildProgram child)
{
    HANDLE process = reinterpret_cast<HANDLE>(child);
    WaitForSingleObject(process, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return ChildEnd{true, int(code)};
}

// TerminateProcess: a console program in its own group has no gentler way to be asked.
void stop_program(ChildProgram child)
{
    TerminateProcess(reinterpret_cast<HANDLE>(child), 1);
}

// TerminateProcess, as stop_program.
void kill_program(ChildProgram child)
{
    TerminateProcess(reinterpret_cast<HANDLE>(child), 1);
}

// A process that can be opened and has no exit code yet.
bool process_running(int pid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

// The processors of the process's affinity mask.
int usable_processor_count()
{
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) || process_mask == 0)
        return 1;
    int count = 0;
    for (; process_mask; process_mask &= process_mask - 1)
        count++;
    return count;
}
