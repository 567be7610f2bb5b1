// What the capture writes before it is whole: every output goes first to a temporary name
// beside its final one, "<final name>.partial-<process id>", and is renamed into place
// only once written and closed. The names being written are recorded here, so that every
// way out removes them, the last-resort one included; and what a killed capture left
// (temporary names of a process that is gone) is removed by the next one.
#pragma once

#include <string>
#include <vector>

// The temporary name of an output of this process.
std::string partial_name(const std::string& final_path);

// Records a temporary file now being written, so that the way out removes it.
void partial_file_started(const std::string& path);
// Forgets a temporary file once renamed into place or removed.
void partial_file_ended(const std::string& path);
// Removes a temporary file and forgets it.
void remove_partial_file(const std::string& path);

// Sets what the way out does besides removing the temporary files: called once, last.
void partial_files_set_last_cleanup(void (*cleanup)());
// The one way out of the capture, from any thread: removes every temporary file still
// recorded, runs the last cleanup, flushes stderr and ends the process with code. A second
// caller waits for the first, which ends the process.
[[noreturn]] void end_capture_process(int code);

// Removes from folder what a killed capture left there for the output named stem (a file
// name; "frame_" stands for every frame file): names "<stem>.partial-<id>" whose process
// is gone, added to *removed. Nothing else is touched.
void remove_leftovers(const std::string& folder, const std::string& stem, std::vector<std::string>* removed);
// The same for the capture's temporary files of processes that are gone, in the system's
// folder for them: a folder "<prefix>-<id>-..." that holds nothing but the data link, and
// ffmpeg's messages "<prefix>-<id>-ffmpeg.txt".
void remove_leftover_folders(const std::string& prefix, const std::string& link_name,
                             std::vector<std::string>* removed);
// One line naming what was removed (the first few) and how many; nothing when nothing was.
void tell_leftovers_removed(const std::vector<std::string>& removed);
