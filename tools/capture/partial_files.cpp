// The capture's temporary files and what killed captures left; see partial_files.h.
#include "tools/capture/partial_files.h"

#include "platform/process.h"
#include "support/log.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>
#include <vector>

static std::mutex partial_mutex;
static std::set<std::string> partial_paths;
static void (*last_cleanup)();
static std::mutex exit_mutex;  // taken by the way out and never given back

static const char partial_marker[] = ".partial-";

// "<final>.partial-<pid>".
std::string partial_name(const std::string& final_path)
{
    return final_path + partial_marker + std::to_string(process_id());
}

// Into the set of temporary files.
void partial_file_started(const std::string& path)
{
    std::lock_guard<std::mutex> lock(partial_mutex);
    partial_paths.insert(path);
}

// Out of the set.
void partial_file_ended(const std::string& path)
{
    std::lock_guard<std::mutex> lock(partial_mutex);
    partial_paths.erase(path);
}

// Removed from the disk and from the set.
void remove_partial_file(const std::string& path)
{
    remove_file(path);
    partial_file_ended(path);
}

// Kept for end_capture_process.
void partial_files_set_last_cleanup(void (*cleanup)())
{
    last_cleanup = cleanup;
}

// Under a lock never given back, so that the process ends once, by its first caller.
void end_capture_process(int code)
{
    exit_mutex.lock();
    {
        std::lock_guard<std::mutex> lock(partial_mutex);
        for (const std::string& path : partial_paths)
            remove_file(path);
        partial_paths.clear();
    }
    if (last_cleanup)
        last_cleanup();
    fflush(stdout);
    fflush(stderr);
    // At once: the GL driver's own teardown is not needed, and the writer threads may still
    // be blocked on an encoder that is gone.
    exit_process_now(code);
}

// The process id of a name "<stem><suffix>.partial-<digits>" for one of the suffixes; 0
// when the name is not of that form.
static int leftover_process(const std::string& name, const std::string& stem, bool any_frame)
{
    size_t marker = name.rfind(partial_marker);
    if (marker == std::string::npos || marker + sizeof partial_marker - 1 >= name.size())
        return 0;
    std::string digits = name.substr(marker + sizeof partial_marker - 1);
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    std::string base = name.substr(0, marker);
    bool ours = false;
    if (any_frame) {
        // frame_<pass>_<clock>.png, and the probe of the folder's rights.
        const std::string png = ".png";
        ours = base == ".capture-probe"
            || (base.compare(0, stem.size(), stem) == 0 && base.size() > stem.size() + png.size()
                && base.compare(base.size() - png.size(), png.size(), png) == 0
                && base.substr(stem.size(), base.size() - stem.size() - png.size()).find_first_not_of("0123456789_")
                    == std::string::npos);
    } else {
        ours = base == stem;
    }
    return ours ? std::stoi(digits) : 0;
}

// The first three paths, then "...".
void tell_leftovers_removed(const std::vector<std::string>& removed)
{
    if (removed.empty())
        return;
    std::string shown;
    for (size_t i = 0; i < removed.size() && i < 3; i++)
        shown += (i ? "', '" : "") + removed[i];
    log_line("capture: removed what a killed capture left (%zu): '%s'%s", removed.size(), shown.c_str(),
             removed.size() > 3 ? ", ..." : "");
}

// Regular files only, of the name forms of this output, of processes that are gone.
void remove_leftovers(const std::string& folder, const std::string& stem, std::vector<std::string>* removed)
{
    std::vector<std::string> names;
    if (!folder_names(folder, &names))
        return;
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        int pid = leftover_process(name, stem, stem == "frame_");
        if (pid <= 0 || pid == process_id() || process_running(pid))
            continue;
        FileIdentity identity;
        if (path_kind(folder + "/" + name, &identity) == path_regular_file && remove_file(folder + "/" + name))
            removed->push_back(folder + "/" + name);
    }
}

// A folder is removed only when it holds nothing but the link, which goes first.
void remove_leftover_folders(const std::string& prefix, const std::string& link_name, std::vector<std::string>* removed)
{
    std::string temporary = temporary_files_folder();
    std::vector<std::string> names;
    if (temporary.empty() || !folder_names(temporary, &names))
        return;
    std::sort(names.begin(), names.end());
    const std::string start = prefix + "-";
    for (const std::string& name : names) {
        if (name.compare(0, start.size(), start) != 0)
            continue;
        std::string rest = name.substr(start.size());
        size_t digits = rest.find_first_not_of("0123456789");
        if (digits == 0 || digits == std::string::npos || digits > 9 || rest[digits] != '-')
            continue;
        int pid = std::stoi(rest.substr(0, digits));
        if (pid == process_id() || process_running(pid))
            continue;
        std::string folder = temporary + "/" + name;
        FileIdentity identity;
        const std::string errors = "-ffmpeg.txt";
        if (path_kind(folder, &identity) == path_regular_file && name.size() > errors.size()
            && name.compare(name.size() - errors.size(), errors.size(), errors) == 0) {
            if (remove_file(folder))
                removed->push_back(folder);
            continue;
        }
        std::vector<std::string> inside;
        if (!folder_names(folder, &inside) || inside.size() > 1 || (inside.size() == 1 && inside[0] != link_name))
            continue;
        if (!inside.empty())
            remove_folder_link(folder + "/" + link_name);
        if (remove_empty_folder(folder))
            removed->push_back(folder);
    }
}
