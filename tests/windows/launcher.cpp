// A small Windows program for the end-to-end tests, started under Wine: it starts a program
// the way a Windows user's shell does and tells what happened, on its standard output.
//   launcher shell PROGRAM [ARGUMENT...]
//       as Explorer starts a program (ShellExecuteExW, the program's folder as the working
//       folder, no console of its own to inherit): every top-level window that shows up
//       while the program runs, one line each, "window OWNER CLASS TITLE" (OWNER "program"
//       or "other"), then "exit CODE".
//   launcher console PROGRAM [ARGUMENT...]
//       as from a command prompt: in a console of this program's own, the program started
//       with none of this program's handles; once it has ended, the console's text, one
//       "console TEXT" line for each line that is not empty, then "exit CODE".
//   launcher preview PROGRAM FORM WIDTH HEIGHT FOLDER
//       as the screensaver settings dialog shows a preview: a window of WIDTH x HEIGHT at the
//       screen's top-left corner, PROGRAM started with "/p HANDLE" (FORM "space") or
//       "/p:HANDLE" (FORM "colon"); "preview HANDLE" once it is up. "child WxH" each time a
//       visible child window of the program's own (its process, not this one) shows up in
//       the preview window or changes its client size, with that size. Then, as files
//       appear in FOLDER (a Windows path): "resize" doubles the window's size ("resized"),
//       "destroy" destroys it; then "gone_ms MS", the time from the destruction to the
//       program's end, and "exit CODE". A program that ends before gives "exit CODE" at once.
// A GUI program itself, so that no console comes from it.
#include <windows.h>
#include <shellapi.h>

#include <set>
#include <string>
#include <vector>

static HANDLE output = INVALID_HANDLE_VALUE;

static std::string utf8_of(const std::wstring& text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &out[0], size, nullptr, nullptr);
    return out;
}

static void say(const std::string& line)
{
    std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(output, text.data(), DWORD(text.size()), &written, nullptr);
}

// The arguments quoted for the C runtime's splitting.
static std::wstring quoted(const std::vector<std::wstring>& args, size_t from)
{
    std::wstring line;
    for (size_t i = from; i < args.size(); i++) {
        if (i > from)
            line += L' ';
        line += L'"';
        size_t backslashes = 0;
        for (wchar_t c : args[i]) {
            if (c == L'\\') {
                backslashes++;
                continue;
            }
            line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
            backslashes = 0;
            line += c;
        }
        line.append(2 * backslashes, L'\\');
        line += L'"';
    }
    return line;
}

struct Seen {
    DWORD program_id;
    std::set<HWND> windows;
};

// Starts program with the command line line, inheriting none of this program's handles;
// false, after the launcher's line, when Windows refuses.
static bool start_child(const std::wstring& program, std::wstring line, PROCESS_INFORMATION* process)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    if (!CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, process)) {
        say("launcher: CreateProcessW failed, error " + std::to_string(GetLastError()));
        return false;
    }
    return true;
}

static BOOL CALLBACK note_window(HWND window, LPARAM context)
{
    Seen* seen = reinterpret_cast<Seen*>(context);
    if (!IsWindowVisible(window) || seen->windows.count(window))
        return TRUE;
    seen->windows.insert(window);
    wchar_t window_class[256] = L"", title[512] = L"";
    GetClassNameW(window, window_class, 256);
    GetWindowTextW(window, title, 512);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    say("window " + std::string(owner == seen->program_id ? "program " : "other ") + utf8_of(window_class) + " "
        + utf8_of(title));
    return TRUE;
}

static int start_as_explorer(const std::vector<std::wstring>& args)
{
    std::wstring program = args[2];
    std::wstring folder = program.substr(0, program.find_last_of(L"\\/"));
    std::wstring parameters = quoted(args, 3);
    // The windows there before the program are not the program's doing.
    Seen seen = {0, {}};
    EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            reinterpret_cast<Seen*>(context)->windows.insert(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&seen));
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = program.c_str();
    info.lpParameters = parameters.c_str();
    info.lpDirectory = folder.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info) || !info.hProcess) {
        say("launcher: ShellExecuteExW failed, error " + std::to_string(GetLastError()));
        return 1;
    }
    seen.program_id = GetProcessId(info.hProcess);
    while (WaitForSingleObject(info.hProcess, 50) == WAIT_TIMEOUT)
        EnumWindows(note_window, reinterpret_cast<LPARAM>(&seen));
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    say("exit " + std::to_string(code));
    return 0;
}

static int start_in_console(const std::vector<std::wstring>& args)
{
    if (!AllocConsole()) {
        say("launcher: AllocConsole failed, error " + std::to_string(GetLastError()));
        return 1;
    }
    // Wide and tall enough that no line the program writes wraps or scrolls away.
    HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    SetConsoleScreenBufferSize(screen, COORD{400, 3000});
    CloseHandle(screen);
    std::wstring line = quoted(args, 2);
    PROCESS_INFORMATION process = {};
    if (!start_child(args[2], line, &process))
        return 1;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO buffer;
    if (console == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(console, &buffer)) {
        say("launcher: cannot read the console, error " + std::to_string(GetLastError()));
        return 1;
    }
    for (SHORT y = 0; y <= buffer.dwCursorPosition.Y && y < buffer.dwSize.Y; y++) {
        std::wstring row(size_t(buffer.dwSize.X), L' ');
        DWORD read = 0;
        ReadConsoleOutputCharacterW(console, &row[0], DWORD(row.size()), COORD{0, y}, &read);
        row.resize(read);
        while (!row.empty() && (row.back() == L' ' || row.back() == L'\0'))
            row.pop_back();
        if (!row.empty())
            say("console " + utf8_of(row));
    }
    say("exit " + std::to_string(code));
    return 0;
}

static bool file_there(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The first visible direct child of window made by process program_id, or null.
static HWND child_of_program(HWND window, DWORD program_id)
{
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(child, &owner);
        if (owner == program_id && IsWindowVisible(child))
            return child;
    }
    return nullptr;
}

static int show_preview(const std::vector<std::wstring>& args)
{
    if (args.size() < 7) {
        say("usage: launcher preview PROGRAM space|colon WIDTH HEIGHT FOLDER");
        return 2;
    }
    int width = std::stoi(args[4]), height = std::stoi(args[5]);
    std::wstring folder = args[6];
    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hbrBackground = HBRUSH(GetStockObject(GRAY_BRUSH));
    window_class.lpszClassName = L"PreviewTest";
    RegisterClassW(&window_class);
    HWND window = CreateWindowExW(0, L"PreviewTest", L"preview", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, width,
                                  height, nullptr, nullptr, window_class.hInstance, nullptr);
    if (!window) {
        say("launcher: CreateWindowExW failed, error " + std::to_string(GetLastError()));
        return 1;
    }
    std::wstring handle = std::to_wstring(uintptr_t(window));
    std::wstring line = quoted({args[2]}, 0) + (args[3] == L"colon" ? L" /p:" + handle : L" /p " + handle);
    PROCESS_INFORMATION process = {};
    if (!start_child(args[2], line, &process))
        return 1;
    say("preview " + std::to_string(uintptr_t(window)));
    bool resized = false;
    HWND child_seen = nullptr;
    SIZE size_seen = {};
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0)
            break;
        if (HWND child = child_of_program(window, process.dwProcessId)) {
            RECT area = {};
            GetClientRect(child, &area);
            SIZE size = {area.right - area.left, area.bottom - area.top};
            if (child != child_seen || size.cx != size_seen.cx || size.cy != size_seen.cy)
                say("child " + std::to_string(size.cx) + "x" + std::to_string(size.cy));
            child_seen = child;
            size_seen = size;
        }
        if (!resized && file_there(folder + L"\\resize")) {
            SetWindowPos(window, nullptr, 0, 0, 2 * width, 2 * height, SWP_NOZORDER | SWP_NOMOVE);
            resized = true;
            say("resized");
        }
        if (file_there(folder + L"\\destroy")) {
            LARGE_INTEGER frequency, start, end;
            QueryPerformanceFrequency(&frequency);
            QueryPerformanceCounter(&start);
            DestroyWindow(window);
            WaitForSingleObject(process.hProcess, INFINITE);
            QueryPerformanceCounter(&end);
            say("gone_ms " + std::to_string((end.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart));
            break;
        }
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    say("exit " + std::to_string(code));
    return 0;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    // Kept before a console of this program's own replaces it.
    output = GetStdHandle(STD_OUTPUT_HANDLE);
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> args(wide, wide + count);
    if (args.size() < 3 || (args[1] != L"shell" && args[1] != L"console" && args[1] != L"preview")) {
        say("usage: launcher shell|console|preview PROGRAM [ARGUMENT...]");
        return 2;
    }
    if (args[1] == L"preview")
        return show_preview(args);
    return args[1] == L"shell" ? start_as_explorer(args) : start_in_console(args);
}
