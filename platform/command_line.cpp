// The Windows command line of an argument vector: see process.h. Kept apart from the
// Windows room so the quoting is built, and tested, on every platform.
#include "platform/process.h"

// Quotes one argument for the C runtime's splitting: bare when it has no space, tab,
// newline or quote and is not empty; otherwise in quotes, where each quote is escaped by a
// backslash and the backslashes before a quote (or before the closing quote) are doubled.
// Backslashes anywhere else stand for themselves.
static void append_argument(const std::string& arg, std::string* line)
{
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        *line += arg;
        return;
    }
    *line += '"';
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        if (c == '"')
            line->append(2 * backslashes + 1, '\\');
        else
            line->append(backslashes, '\\');
        backslashes = 0;
        *line += c;
    }
    line->append(2 * backslashes, '\\');
    *line += '"';
}

// The arguments quoted and joined by spaces.
std::string windows_command_line(const std::vector<std::string>& args)
{
    std::string line;
    for (size_t i = 0; i < args.size(); i++) {
        if (i > 0)
            line += ' ';
        append_argument(args[i], &line);
    }
    return line;
}
