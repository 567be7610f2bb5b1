// The show's process entry on Windows. The show is a program of the Windows GUI, so that
// Explorer, a shortcut or the Start menu open no console window beside it. Started from a
// console (cmd, PowerShell, Windows Terminal) it writes its lines into that console and
// takes its Ctrl+C; its output sent to a file or a pipe goes there; otherwise its lines go
// to a log file, overwritten each run, and a run that ends before the show (a bad option,
// --help) is told in a message box. Named quillonbrasket.scr it is Windows' screensaver
// as well (windows_screensaver.h).
#include "host/show.h"
#include "host/windows_screensaver.h"
#include "platform/process.h"
#include "platform/windows_text.h"

// The entry is this file's own, not SDL's.
#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <sys/stat.h>
#include <vector>

// Where the lines go without a console: %LOCALAPPDATA%\quillonbrasket\quillonbrasket.log.
static std::wstring log_path;

// Whether a standard handle already leads somewhere this process can write: a file or a
// pipe it was given, or a console it is attached to.
static bool handle_leads_somewhere(DWORD which)
{
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    DWORD type = GetFileType(handle), mode = 0;
    return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE
        || (type == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode));
}

// The log file, made empty for this run, with its folder; false when there is no place
// for it.
static bool start_log_file()
{
    std::vector<wchar_t> base(32768);
    DWORD size = GetEnvironmentVariableW(L"LOCALAPPDATA", base.data(), DWORD(base.size()));
    if (size == 0 || size >= base.size())
        return false;
    std::wstring folder = std::wstring(base.data()) + L"\\quillonbrasket";
    CreateDirectoryW(folder.c_str(), nullptr);
    log_path = folder + L"\\quillonbrasket.log";
    FILE* file = _wfopen(log_path.c_str(), L"wb");
    if (!file) {
        log_path.clear();
        return false;
    }
    fclose(file);
    return true;
}

// Points a standard stream (descriptor standard_fd) at a file opened for appending, or at
// the console (CONOUT$).
static void point_stream_at(FILE* stream, int standard_fd, const wchar_t* path)
{
    if (_wfreopen(path, L"ab", stream))
        return;
    // The C runtime's freopen refuses a stream without a descriptor, as a GUI program's
    // standard streams start out under Wine's msvcrt: the descriptor is made here and the
    // stream bound to it.
    int fd = _wopen(path, _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return;
    if (fd != standard_fd) {
        _dup2(fd, standard_fd);
        _close(fd);
    }
    stream->_file = standard_fd;
    stream->_flag = _IOWRT;
}

// Points stdout and stderr at the console the program was started from, or at the log file
// where they lead nowhere. True when they reach a console, a file or a pipe the user sees
// (no message box is wanted then).
static bool connect_output()
{
    // Refused as well when the process has a console already (Wine gives a GUI program its
    // parent's).
    bool attached = AttachConsole(ATTACH_PARENT_PROCESS) != 0 || GetLastError() == ERROR_ACCESS_DENIED;
    // The lines are UTF-8, with the paths of any script in them.
    if (attached)
        use_utf8_console_output();
    bool seen = true;
    struct Stream {
        DWORD which;
        FILE* file;
        int fd;
    };
    const Stream streams[] = {{STD_OUTPUT_HANDLE, stdout, 1}, {STD_ERROR_HANDLE, stderr, 2}};
    for (const Stream& stream : streams) {
        if (handle_leads_somewhere(stream.which)) {
            // The C runtime took a file or a pipe over at start; a console it reached only
            // now.
            if (GetFileType(GetStdHandle(stream.which)) == FILE_TYPE_CHAR)
                point_stream_at(stream.file, stream.fd, L"CONOUT$");
            continue;
        }
        if (attached) {
            point_stream_at(stream.file, stream.fd, L"CONOUT$");
            continue;
        }
        seen = false;
        // Appended, both, so the lines of the two streams follow each other in the file.
        if (!log_path.empty() || start_log_file())
            point_stream_at(stream.file, stream.fd, log_path.c_str());
    }
    // Every line lands as it is written: the log must hold what came before a crash.
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    return seen;
}

// Shows what the run wrote into the log file in a message box: the only place a user who
// started the program from Explorer sees it.
static void show_log_in_message_box(int status)
{
    if (log_path.empty())
        return;
    fflush(stdout);
    fflush(stderr);
    std::string text;
    if (FILE* file = _wfopen(log_path.c_str(), L"rb")) {
        char chunk[4096];
        size_t got;
        while ((got = fread(chunk, 1, sizeof chunk, file)) > 0 && text.size() < 16384)
            text.append(chunk, got);
        fclose(file);
    }
    if (text.empty())
        return;
    text += "\n(also in " + utf8_of(log_path.c_str()) + ")";
    MessageBoxW(nullptr, utf16_of(text).c_str(), L"quillonbrasket",
                MB_OK | MB_SETFOREGROUND | (status != 0 ? MB_ICONERROR : MB_ICONINFORMATION));
}

// The entry of a GUI program: the output connected, the UTF-16 command line as UTF-8
// arguments, then the show.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    bool output_seen = connect_output();
    SDL_SetMainReady();
    std::vector<std::string> args = program_arguments(0, nullptr);
    // Windows' screensaver calls become the show's own XScreenSaver-like run: silent,
    // looping, no mode switch, drawn into the preview window it names or fullscreen.
    if (program_is_screensaver()) {
        unsigned long window = 0;
        std::string error;
        switch (read_screensaver_call(args, &window, &error)) {
        case ScreensaverCall::none:
            break;
        case ScreensaverCall::settings:
            show_screensaver_settings(window);
            return 0;
        case ScreensaverCall::fault:
            fputs(("quillonbrasket: " + error + "\n").c_str(), stderr);
            if (!output_seen)
                show_log_in_message_box(2);
            return 2;
        case ScreensaverCall::preview:
            args = {args[0], "--screensaver", "-window-id", std::to_string(window)};
            break;
        case ScreensaverCall::run:
            args = {args[0], "--screensaver"};
            end_show_on_any_input();
            break;
        }
    }
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    int status = show_main(int(args.size()), argv.data());
    if (!output_seen)
        show_log_in_message_box(status);
    return status;
}
