// The show's files for a show started away from them: the installed show's, or the
// repository's for a built one, found by the platform room as the capture tool finds them.
#include "host/show.h"
#include "platform/process.h"
#include "support/support.h"

#include <cerrno>
#include <cstring>
#include <string>

// Enters the show's own folder when the working folder has no data folder; see show.h.
void enter_show_folder()
{
    FileIdentity identity;
    if (path_kind(show_data_dir, &identity) == path_folder)
        return;
    std::string folder = show_folder_of_program();
    // Nowhere else either: the files' own lines tell what is missing.
    if (folder.empty())
        return;
    if (!enter_folder(folder)) {
        log_line("data: no ./data in the working folder, and cannot enter %s: %s", folder.c_str(), strerror(errno));
        return;
    }
    // The data folder as it really lies (a build tree's is a link to the repository's).
    std::string data = folder + "/data";
    resolved_path(data, &data);
    log_line("data: no ./data in the working folder; playing the show's files from %s", data.c_str());
}
