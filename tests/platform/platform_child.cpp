// A child program for the process tests: reads its standard input to the end and writes to
// the file named by its first argument what it got: its arguments as the platform gives
// them (program_arguments: UTF-8 from Windows' UTF-16 command line), each as its length and
// its bytes, then the count and a checksum of the input's bytes. Exits with 7, so that the
// parent sees the code come through; with "wait" as its only other argument it first
// waits for an input that never ends. Its last line, on stderr, says it is done.
#include "platform/process.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

int main(int argc, char** argv)
{
#ifdef _WIN32
    _setmode(0, _O_BINARY);
    _setmode(2, _O_BINARY);
#endif
    std::vector<std::string> args = program_arguments(argc, argv);
    if (args.size() < 2)
        return 2;
    uint64_t count = 0, checksum = 0;
    unsigned char buffer[65536];
    for (;;) {
        ssize_t n = read(0, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; i++)
            checksum = checksum * 31 + buffer[i];
        count += uint64_t(n);
    }
    FILE* out = fopen(args[1].c_str(), "wb");
    if (!out)
        return 3;
    for (size_t i = 2; i < args.size(); i++)
        fprintf(out, "%zu:%s\n", args[i].size(), args[i].c_str());
    fprintf(out, "bytes %llu checksum %llu\n", (unsigned long long)count, (unsigned long long)checksum);
    fclose(out);
    fputs("platform child: done\n", stderr);
    return 7;
}
