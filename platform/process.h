// The process as the operating system sees it: clocks, the quit request, the environment,
// paths, files, temporary folders and child programs. One room per platform implements
// every function here and the build picks it: process_posix.cpp, files_posix.cpp,
// spawn_posix.cpp and show_folder_posix.cpp (Linux; the browser build takes
// process_posix.cpp), process_windows.cpp, files_windows.cpp, spawn_windows.cpp and
// show_folder_windows.cpp (Windows). Paths are UTF-8 and may use '/' on every platform.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

// Clocks.

// Milliseconds of a clock that never jumps; counts from an unspecified start.
double monotonic_clock_ms();
// Seconds since the Unix epoch, by the wall clock.
double wall_clock_s();
// CPU time so far, in ms, of the whole process (every thread) and of the calling thread.
void cpu_time_ms(double* process_ms, double* thread_ms);
// Milliseconds from the process's creation, as the system recorded it, to now; -1 when
// the system does not say.
double ms_since_process_start();

// The quit request.

// From now on, the system's ways of asking the process to quit (SIGINT, SIGTERM, SIGHUP; on
// Windows the console's Ctrl+C, Ctrl+Break and close) set the quit request and call
// on_request, if given, with a number naming the way (the signal's; 2 for Ctrl+C). The
// call comes from a signal handler or another thread: it may only store.
void catch_quit_requests(void (*on_request)(int way));
// Whether a quit was requested since catch_quit_requests.
bool quit_requested();

// The environment.

// Sets an environment variable unless it is set already. Before any thread starts.
void set_environment_default(const char* name, const char* value);

// The command line.

// The program's arguments, argv[0] first, as UTF-8: argc and argv themselves on POSIX; on
// Windows the UTF-16 command line's, split as the C runtime splits it (the C runtime's own
// argv is in the ANSI code page, which has no letters for most of the world's names).
std::vector<std::string> program_arguments(int argc, char** argv);

// Paths and files.

// The full path of the running program's own file; "" when the system does not say.
std::string executable_path();
// The absolute, resolved form of an existing path; false when it does not exist.
bool resolved_path(const std::string& path, std::string* resolved);
// Whether a path is absolute on this platform ("/x"; on Windows also "C:/x", "C:\x", "\\x").
bool path_is_absolute(const std::string& path);
// The working directory; "" when it cannot be had.
std::string working_directory();
// A new, empty folder in the system's place for temporary files, named from prefix; false
// with the reason in failure_reason().
bool make_temporary_folder(const char* prefix, std::string* made);
// A link at link_path to the folder target; false with the reason in failure_reason().
bool link_folder(const std::string& target, const std::string& link_path);
// Removes a link that link_folder made (not what it points to).
void remove_folder_link(const std::string& link_path);
// Makes a folder; false with errno set.
bool make_folder(const std::string& path);
// Creates a new file, which must not exist yet, for writing its bytes exactly as given
// (binary mode, not inherited). A file descriptor, or -1 with errno set.
int create_new_file(const std::string& path);
// Renames a file to to_path, replacing a file of that name; false with the reason in
// failure_reason().
bool replace_file(const std::string& from_path, const std::string& to_path);
// Opens a file for reading its bytes exactly as stored (binary mode; not inherited by child
// programs; a FIFO does not block the open). A file descriptor, or -1 with errno set
// (EISDIR where the system refuses to open a folder).
int open_file_for_reading(const char* path);
// Reads size bytes at offset of an open file descriptor, leaving no shared file position
// changed that another reader relies on; true when all were read.
bool read_file_at(int fd, int64_t offset, void* bytes, size_t size);
// What a path names, links followed.
enum PathKind {
    path_missing,  // nothing there, or nothing this process may look at
    path_regular_file,
    path_folder,
    path_other,  // a device, a pipe, a socket
};
// A file's identity: every name and link of one file has the same one; zero when the
// system does not tell it.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t file = 0;
};
// What path names, and the identity of what it names (files_*.cpp).
PathKind path_kind(const std::string& path, FileIdentity* identity);
// What an open file descriptor names and, for a regular file, its size in bytes (0 for
// anything else); false with errno set.
bool open_file_kind(int fd, PathKind* kind, int64_t* size_bytes);
// Reads from an open file descriptor's position into bytes until size bytes are read or
// the file ends, an interrupted read tried again; the count read, or -1 with errno set.
int64_t read_file_bytes(int fd, void* bytes, size_t size);
// Closes a file descriptor of open_file_for_reading or create_new_file.
void close_file(int fd);
// Opens a file to read with stdio, in binary mode, waiting for a pipe's writer as fopen
// does (files_*.cpp); null with errno set.
FILE* open_stream_for_reading(const std::string& path);
// Removes a file (not a folder); false with errno set.
bool remove_file(const std::string& path);
// Removes an empty folder; false with errno set.
bool remove_empty_folder(const std::string& path);
// Makes a folder the working directory; false with errno set.
bool enter_folder(const std::string& path);
// The names in a folder, "." and ".." left out, in no order; false with errno set.
bool folder_names(const std::string& path, std::vector<std::string>* names);
// Renames a file to to_path, which must not exist (nothing is replaced, even by a file
// made there meanwhile); false with the reason in failure_reason().
bool rename_to_new_name(const std::string& from_path, const std::string& to_path);
// The system's folder for temporary files (make_temporary_folder makes its folders there).
std::string temporary_files_folder();
// The folder holding the show's data/ for a program started where there is none: on Linux
// the installed show's folder, found from where the program lies, then the program's own
// folder; on Windows the exe's folder, as the zip has it. A build tree links the
// repository's data beside each program. Resolved; "" when none of them holds data/.
// Serves the show and the capture tool (show_folder_posix.cpp, show_folder_windows.cpp).
std::string show_folder_of_program();
// Whether stderr is a terminal.
bool stderr_is_terminal();
// The running process's id.
int process_id();
// Whether a process of this id runs (spawn_*.cpp).
bool process_running(int pid);
// How many processors this process may run on (its affinity), at least 1 (spawn_*.cpp).
int usable_processor_count();

// Child programs.

// A started child program; 0 for none.
typedef intptr_t ChildProgram;

// How a child program ended.
struct ChildEnd {
    bool exited;  // false: ended by a signal (POSIX only)
    int code;     // the exit code, or the signal's number
};

// Starts program, looked up on the PATH ("ffmpeg" finds ffmpeg.exe on Windows), with the
// argument vector args (args[0] is the program's name as it sees it; no shell reads them),
// its standard input reading a new pipe, the rest inherited. The child takes no console
// interrupt meant for this process. On success *child and *input_fd (the pipe's write end,
// binary) are set. False otherwise, with *not_found telling whether the program is nowhere
// on the PATH and the reason in failure_reason(). With error_path, the child's stderr goes
// to that file, made new (it must not exist).
bool start_program_with_input(const std::vector<std::string>& args, ChildProgram* child, int* input_fd, bool* not_found,
                              const std::string& error_path = "");
// How a user of this platform gets ffmpeg, for the line that says it is missing.
extern const char ffmpeg_install_hint[];
// Waits for a child program to end.
ChildEnd wait_program(ChildProgram child);
// Asks a child program to stop at once (SIGTERM; on Windows it is terminated).
void stop_program(ChildProgram child);
// Ends a child program that does not stop when asked (SIGKILL; on Windows it is
// terminated).
void kill_program(ChildProgram child);

// Windows command lines: a program on Windows gets one string and splits it itself, the
// way the C runtime does. This quotes an argument vector into that string, so that each
// argument comes back exactly as given. Pure; built on every platform.
std::string windows_command_line(const std::vector<std::string>& args);

// Ends the process at once with the exit code: no static destructors, no atexit handlers,
// nothing flushed but what the caller flushed.
[[noreturn]] void exit_process_now(int code);
