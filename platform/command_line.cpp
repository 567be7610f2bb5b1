// Command lines: the Windows command line of an argument vector (see process.h), kept apart
// from the Windows room so the quoting is built, and tested, on every platform; and the
// options reader of the show and the capture tool (see command_line.h).
#include "platform/command_line.h"
#include "platform/process.h"

#include <cstring>
#include <utility>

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

// A flag's row.
CommandLineOption flag_option(const char* name, bool* given, const char* alias)
{
    CommandLineOption option{};
    option.name = name;
    option.alias = alias;
    option.read = option_flag;
    option.given = given;
    return option;
}

// A row that reads a value into nothing yet: the makers below say where it goes.
static CommandLineOption valued_option(const char* name, OptionRead read, const std::string& refused)
{
    CommandLineOption option{};
    option.name = name;
    option.read = read;
    option.refused = refused;
    return option;
}

// A number's row, stored as an int.
CommandLineOption number_option(const char* name, int64_t min, int64_t max, int* to, const std::string& refused)
{
    CommandLineOption option = valued_option(name, option_number, refused);
    option.min = min;
    option.max = max;
    option.to_int = to;
    return option;
}

// A number's row, stored as 32 unsigned bits.
CommandLineOption number_option(const char* name, int64_t min, int64_t max, uint32_t* to, const std::string& refused,
                                bool* given)
{
    CommandLineOption option = valued_option(name, option_number, refused);
    option.min = min;
    option.max = max;
    option.to_u32 = to;
    option.given = given;
    return option;
}

// A size's row.
CommandLineOption size_option(const char* name, int max_side, int* w, int* h, const std::string& refused)
{
    CommandLineOption option = valued_option(name, option_size, refused);
    option.max = max_side;
    option.to_w = w;
    option.to_h = h;
    return option;
}

// The row of a flag with an optional size.
CommandLineOption flag_or_size_option(const char* name, bool* given, int max_side, int* w, int* h,
                                      const std::string& refused)
{
    CommandLineOption option = size_option(name, max_side, w, h, refused);
    option.value_after_equals = true;
    option.given = given;
    return option;
}

// A text's row.
CommandLineOption text_option(const char* name, std::string* to, const std::string& refused, bool* given)
{
    CommandLineOption option = valued_option(name, option_text, refused);
    option.to_text = to;
    option.given = given;
    return option;
}

// The row of a value with a reader of its own.
CommandLineOption custom_option(const char* name, std::function<bool(const std::string&)> read,
                                const std::string& refused)
{
    CommandLineOption option = valued_option(name, option_custom, refused);
    option.custom = std::move(read);
    return option;
}

// A whole number in a range; see command_line.h.
bool read_whole_number(const std::string& text, int64_t min, int64_t max, int64_t* value)
{
    size_t i = 0;
    bool negative = false;
    if (min < 0 && i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        i++;
    }
    if (i == text.size())
        return false;
    // The magnitude is checked digit by digit against the bound on its side, unsigned so that
    // INT64_MIN's has room, and no length of digits can overflow.
    uint64_t limit = negative ? uint64_t(-(min + 1)) + 1 : max < 0 ? 0 : uint64_t(max), v = 0;
    for (; i < text.size(); i++) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        unsigned digit = unsigned(text[i] - '0');
        if (v > limit / 10 || (v == limit / 10 && digit > limit % 10))
            return false;
        v = v * 10 + digit;
    }
    int64_t n = !negative ? int64_t(v) : v == 0 ? 0 : -int64_t(v - 1) - 1;
    if (n < min || n > max)
        return false;
    *value = n;
    return true;
}

// Two sides around an 'x'; see command_line.h.
bool read_size(const std::string& text, int max_side, int* w, int* h)
{
    size_t x = text.find('x');
    int64_t a, b;
    if (x == std::string::npos || !read_whole_number(text.substr(0, x), 1, max_side, &a)
        || !read_whole_number(text.substr(x + 1), 1, max_side, &b))
        return false;
    *w = int(a);
    *h = int(b);
    return true;
}

// The line of a template with {name}, {value} and {arg} filled in; what is filled in is
// never read again for a placeholder.
static std::string fill(const std::string& words, const std::string& name, const std::string& value,
                        const std::string& arg)
{
    std::string line;
    for (size_t i = 0; i < words.size();) {
        const std::pair<const char*, const std::string*> holes[] = {
            {"{name}", &name}, {"{value}", &value}, {"{arg}", &arg}};
        bool filled = false;
        for (const auto& hole : holes) {
            size_t n = strlen(hole.first);
            if (words.compare(i, n, hole.first) == 0) {
                line += *hole.second;
                i += n;
                filled = true;
                break;
            }
        }
        if (!filled)
            line += words[i++];
    }
    return line;
}

// Stores a value read by option's rule; false when the value does not follow it.
static bool store_value(const CommandLineOption& option, const std::string& value)
{
    switch (option.read) {
    case option_number: {
        int64_t n;
        if (!read_whole_number(value, option.min, option.max, &n))
            return false;
        if (option.to_int)
            *option.to_int = int(n);
        if (option.to_u32)
            *option.to_u32 = uint32_t(n);
        return true;
    }
    case option_size:
        return read_size(value, int(option.max), option.to_w, option.to_h);
    case option_text:
        *option.to_text = value;
        return true;
    case option_custom:
        return option.custom(value);
    case option_flag:
        break;
    }
    return true;
}

// Walks the arguments over the table; see command_line.h.
bool read_command_line(int argc, const char* const* argv, const std::vector<CommandLineOption>& options,
                       const CommandLineWords& words, std::string* error)
{
    std::vector<bool> seen(options.size());
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i], name = arg, value;
        bool has_value = false;
        size_t equals = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            has_value = true;
        }
        size_t index = 0;
        while (index < options.size() && name != options[index].name
               && !(options[index].alias && arg == options[index].alias))
            index++;
        if (index == options.size()) {
            *error = fill(arg.compare(0, 1, "-") == 0 ? words.unknown_option : words.stray_argument, name, value, arg);
            return false;
        }
        const CommandLineOption& option = options[index];
        name = option.name;
        // What the argument shows by itself first: "--quiet --quiet=yes" is told the value.
        if (option.read == option_flag && has_value) {
            *error = fill(words.takes_no_value, name, value, arg);
            return false;
        }
        if (seen[index]) {
            *error = fill(words.given_twice, name, value, arg);
            return false;
        }
        seen[index] = true;
        // A needed value may also come as the next argument, so that a negative number
        // reads as one ("--audio-delay -40"); an optional one only after '='.
        if (option.read != option_flag && !option.value_after_equals && !has_value) {
            if (i + 1 >= argc) {
                *error = fill(words.missing_value, name, value, arg);
                return false;
            }
            value = argv[++i];
            has_value = true;
        }
        if (option.given)
            *option.given = true;
        if (!has_value)
            continue;
        if (option.read == option_text && value.empty()) {
            *error = fill(words.empty_value, name, value, arg);
            return false;
        }
        if (!store_value(option, value)) {
            *error = fill(option.refused, name, value, arg);
            return false;
        }
    }
    return true;
}
