// Runs a fuzz target once over each file named on the command line (folders: each file in
// them), without the fuzzing engine, so any compiler can build it and the tests can replay
// the seed corpus. Exit code 0 when every input ran; a broken promise aborts.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size);

// Runs the target once over the file; false when it cannot be read.
static bool replay_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "replay: %s: cannot open\n", path.c_str());
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

// Replays every file named, or found in a folder named, in name order within a folder.
int main(int argc, char** argv)
{
    std::vector<std::string> paths;
    for (int i = 1; i < argc; i++) {
        std::error_code error;
        if (!std::filesystem::is_directory(argv[i], error)) {
            paths.push_back(argv[i]);
            continue;
        }
        std::vector<std::string> inside;
        for (const auto& entry : std::filesystem::directory_iterator(argv[i]))
            if (entry.is_regular_file())
                inside.push_back(entry.path().string());
        std::sort(inside.begin(), inside.end());
        paths.insert(paths.end(), inside.begin(), inside.end());
    }
    if (paths.empty()) {
        fprintf(stderr, "replay: no inputs\n");
        return 1;
    }
    int replayed = 0;
    for (const std::string& path : paths)
        replayed += replay_file(path);
    printf("replay: %d of %zu inputs ran\n", replayed, paths.size());
    return replayed == int(paths.size()) ? 0 : 1;
}
