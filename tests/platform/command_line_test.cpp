// The Windows command line of an argument vector: each argument must come back exactly as
// given when the C runtime splits the line again.
#include "platform/process.h"

#include <gtest/gtest.h>

// The C runtime's splitting of the arguments after the program's name, as Microsoft
// documents it: spaces and tabs separate outside quotes; 2n backslashes before a quote
// give n and the quote opens or closes; 2n+1 give n and a literal quote; backslashes
// elsewhere stand for themselves.
static std::vector<std::string> split_like_the_c_runtime(const std::string& line)
{
    std::vector<std::string> args;
    size_t i = 0;
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            i++;
        if (i == line.size())
            return args;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') {
                backslashes++;
                i++;
            }
            if (i < line.size() && line[i] == '"') {
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2)
                    arg += '"';
                else
                    quoted = !quoted;
                i++;
            } else {
                arg.append(backslashes, '\\');
                if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t')))
                    arg += line[i++];
            }
        }
        args.push_back(arg);
    }
}

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsItAndEscapesQuotesAndTheirBackslashes)
{
    struct Case {
        std::vector<std::string> args;
        std::string want;
    };
    const Case cases[] = {
        {{"ffmpeg", "-f", "rawvideo", "-i", "pipe:0"}, R"(ffmpeg -f rawvideo -i pipe:0)"},
        {{"ffmpeg", "C:/My Videos/show.mp4"}, R"(ffmpeg "C:/My Videos/show.mp4")"},
        {{"x", ""}, R"(x "")"},
        {{"x", "say \"hi\""}, R"(x "say \"hi\"")"},
        {{"x", R"(C:\data\)"}, R"(x C:\data\)"},
        {{"x", R"(C:\my data\)"}, R"(x "C:\my data\\")"},
        {{"x", R"(a\"b)"}, R"(x "a\\\"b")"},
        {{"x", R"(a\\b c)"}, R"(x "a\\b c")"},
        {{"x", "tab\there"}, "x \"tab\there\""},
        {{"x", "anullsrc=r=44100:cl=stereo"}, "x anullsrc=r=44100:cl=stereo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(windows_command_line(c.args), c.want);
    }
}

TEST(WindowsCommandLine, EveryArgumentComesBackAsGiven)
{
    // clang-format off
    const std::vector<std::string> args = {
        "x", "", " ", "\"", "\\", "\\\\", "\\\"", "a b\\", "a b\\\\", "\"\"", "end\\\\\"", "tab\t", "C:\\Program Files\\",
        "-vf", "scale=800:600,format=yuv420p", "caf\xc3\xa9 \xe2\x99\xaa",
    };
    // clang-format on
    std::vector<std::string> back = split_like_the_c_runtime(windows_command_line(args));
    EXPECT_EQ(back, args);
}
