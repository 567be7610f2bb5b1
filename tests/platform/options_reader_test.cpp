// The options reader over a small table of its own: every way of reading a value, the
// faults every option shares in the table's words, and an option given twice.
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

// Where the fixture's table puts what it reads.
struct Read {
    bool quiet = false, help = false, boxed = false, count_given = false, named_given = false;
    int offset = 0, box_w = 0, box_h = 0, size_w = 0, size_h = 0;
    uint32_t count = 7;
    std::string named, odd;
};

// The words of the fixture: every placeholder, so that a case shows which is which.
static const CommandLineWords fixture_words = {
    "unknown <{arg}>", "stray <{arg}>",  "<{name}> wants a value", "<{name}> no value in <{arg}>",
    "<{name}> twice",  "<{name}> empty",
};

// Reads args (without the program's name) over the fixture's table into *read.
static bool read_args(const std::vector<const char*>& args, Read* read, std::string* error)
{
    const std::vector<CommandLineOption> table = {
        flag_option("--quiet", &read->quiet),
        flag_option("--help", &read->help, "/?"),
        number_option("--offset", -50, 50, &read->offset, "offset {value} of {name} in {arg}"),
        number_option("--count", 1, UINT32_MAX, &read->count, "count {value}", &read->count_given),
        flag_or_size_option("--box", &read->boxed, 100, &read->box_w, &read->box_h, "box {value}"),
        size_option("--size", 8, &read->size_w, &read->size_h, "size {value}"),
        text_option("--named", &read->named, "unused", &read->named_given),
        custom_option(
            "-odd",
            [read](const std::string& value) {
                read->odd = value;
                return value.size() % 2 == 1;
            },
            "-odd {value}: even"),
    };
    std::vector<const char*> argv = {"program"};
    argv.insert(argv.end(), args.begin(), args.end());
    return read_command_line(int(argv.size()), argv.data(), table, fixture_words, error);
}

// What was read, in one line, so that a failing case shows it all.
static std::string describe(const Read& r)
{
    return "quiet " + std::to_string(r.quiet) + ", help " + std::to_string(r.help) + ", offset "
        + std::to_string(r.offset) + ", count " + std::to_string(r.count) + " " + std::to_string(r.count_given)
        + ", box " + std::to_string(r.boxed) + " " + std::to_string(r.box_w) + "x" + std::to_string(r.box_h) + ", size "
        + std::to_string(r.size_w) + "x" + std::to_string(r.size_h) + ", named '" + r.named + "' "
        + std::to_string(r.named_given) + ", odd '" + r.odd + "'";
}

static std::string joined(const std::vector<const char*>& args)
{
    std::string line;
    for (const char* a : args)
        line += std::string(a) + " ";
    return line;
}

TEST(OptionsReader, EachWayOfReadingStoresWhereItsRowSays)
{
    struct Case {
        std::vector<const char*> args;
        void (*want)(Read&);
    };
    const Case cases[] = {
        {{}, [](Read&) {}},
        {{"--quiet"}, [](Read& r) { r.quiet = true; }},
        {{"/?"}, [](Read& r) { r.help = true; }},
        // Numbers: either form, the range's ends, a sign only where the range has one,
        // leading zeros.
        {{"--offset", "-50"}, [](Read& r) { r.offset = -50; }},
        {{"--offset=+50"}, [](Read& r) { r.offset = 50; }},
        {{"--offset=-0"}, [](Read&) {}},
        {{"--offset", "007"}, [](Read& r) { r.offset = 7; }},
        {{"--count=1"}, [](Read& r) { r.count = 1, r.count_given = true; }},
        {{"--count", "4294967295"}, [](Read& r) { r.count = 4294967295u, r.count_given = true; }},
        // A flag whose size comes only after '='; a size that needs its value.
        {{"--box"}, [](Read& r) { r.boxed = true; }},
        {{"--box=100x1"}, [](Read& r) { r.boxed = true, r.box_w = 100, r.box_h = 1; }},
        {{"--size", "8x8"}, [](Read& r) { r.size_w = 8, r.size_h = 8; }},
        {{"--size=1x2"}, [](Read& r) { r.size_w = 1, r.size_h = 2; }},
        // Text: the next argument whatever it starts with, or everything after the first '='.
        {{"--named", "--quiet"}, [](Read& r) { r.named = "--quiet", r.named_given = true; }},
        {{"--named=a=b c"}, [](Read& r) { r.named = "a=b c", r.named_given = true; }},
        {{"--named", "Å ñ 李"}, [](Read& r) { r.named = "Å ñ 李", r.named_given = true; }},
        // One dash: the value is the next argument.
        {{"-odd", "abc"}, [](Read& r) { r.odd = "abc"; }},
        {{"--quiet", "--offset", "-1", "--box=3x4", "--named", "x", "-odd", "1", "--count", "9", "--help"},
         [](Read& r) {
             r.quiet = true, r.offset = -1, r.boxed = true, r.box_w = 3, r.box_h = 4, r.named = "x",
             r.named_given = true, r.odd = "1", r.count = 9, r.count_given = true, r.help = true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        Read read, want;
        c.want(want);
        std::string error;
        ASSERT_TRUE(read_args(c.args, &read, &error)) << error;
        EXPECT_EQ(describe(read), describe(want));
        EXPECT_EQ(error, "");
    }
}

TEST(OptionsReader, EveryFaultIsOneLineInTheTablesWords)
{
    struct Case {
        std::vector<const char*> args;
        const char* want;  // the whole line
    };
    const Case cases[] = {
        // Names no row has: with a dash an unknown option, else a stray argument.
        {{"--loud"}, "unknown <--loud>"},
        {{"--loud=3"}, "unknown <--loud=3>"},
        {{"--"}, "unknown <-->"},
        {{"-"}, "unknown <->"},
        {{"--Quiet"}, "unknown <--Quiet>"},
        {{"--box", "3x4"}, "stray <3x4>"},
        {{""}, "stray <>"},
        // One dash takes no '=' form; an alias only as the whole argument.
        {{"-odd=abc"}, "unknown <-odd=abc>"},
        {{"/?=1"}, "stray </?=1>"},
        // Missing, unwanted and empty values.
        {{"--offset"}, "<--offset> wants a value"},
        {{"--quiet", "-odd"}, "<-odd> wants a value"},
        {{"--quiet=1"}, "<--quiet> no value in <--quiet=1>"},
        {{"--help="}, "<--help> no value in <--help=>"},
        {{"--named="}, "<--named> empty"},
        {{"--named", ""}, "<--named> empty"},
        // Bad values get the row's own line.
        {{"--offset=51"}, "offset 51 of --offset in --offset=51"},
        {{"--offset", "-51"}, "offset -51 of --offset in --offset"},
        {{"--offset=--5"}, "offset --5 of --offset in --offset=--5"},
        {{"--offset=-"}, "offset - of --offset in --offset=-"},
        {{"--offset= 5"}, "offset  5 of --offset in --offset= 5"},
        {{"--offset=5 "}, "offset 5  of --offset in --offset=5 "},
        {{"--offset=1.5"}, "offset 1.5 of --offset in --offset=1.5"},
        {{"--offset=0x10"}, "offset 0x10 of --offset in --offset=0x10"},
        {{"--offset="}, "offset  of --offset in --offset="},
        {{"--count=0"}, "count 0"},
        {{"--count=+3"}, "count +3"},
        {{"--count=-3"}, "count -3"},
        {{"--count=4294967296"}, "count 4294967296"},
        {{"--count=99999999999999999999999"}, "count 99999999999999999999999"},
        {{"--box=101x1"}, "box 101x1"},
        {{"--box=0x1"}, "box 0x1"},
        {{"--box="}, "box "},
        {{"--size", "9x1"}, "size 9x1"},
        {{"--size", "1x"}, "size 1x"},
        {{"--size", "x1"}, "size x1"},
        {{"--size", "1X1"}, "size 1X1"},
        {{"--size", "1x1x1"}, "size 1x1x1"},
        {{"--size", "+1x1"}, "size +1x1"},
        {{"-odd", "ab"}, "-odd ab: even"},
        // What the user typed is put in the line as it is, never read for placeholders.
        {{"--offset={name}"}, "offset {name} of --offset in --offset={name}"},
        {{"{value}"}, "stray <{value}>"},
        // Each option once, whatever the values or the spelling.
        {{"--quiet", "--quiet"}, "<--quiet> twice"},
        {{"--help", "/?"}, "<--help> twice"},
        {{"/?", "/?"}, "<--help> twice"},
        {{"--offset=1", "--offset", "1"}, "<--offset> twice"},
        {{"--box", "--box=2x2"}, "<--box> twice"},
        {{"--named", "a", "--quiet", "--named=b"}, "<--named> twice"},
        {{"-odd", "a", "-odd", "b"}, "<-odd> twice"},
        // The argument's own fault comes before the repeat.
        {{"--quiet", "--quiet=yes"}, "<--quiet> no value in <--quiet=yes>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        Read read;
        std::string error;
        ASSERT_FALSE(read_args(c.args, &read, &error)) << describe(read);
        EXPECT_EQ(error, c.want);
    }
}

TEST(OptionsReader, WholeNumbersHoldToTheirRangeAtBothEnds)
{
    struct Case {
        const char* text;
        int64_t min, max;
        bool ok;
        int64_t want;
    };
    const Case cases[] = {
        {"0", 0, 0, true, 0},
        {"9223372036854775807", INT64_MIN, INT64_MAX, true, INT64_MAX},
        {"-9223372036854775808", INT64_MIN, INT64_MAX, true, INT64_MIN},
        {"9223372036854775808", INT64_MIN, INT64_MAX, false, 0},
        {"-9223372036854775809", INT64_MIN, INT64_MAX, false, 0},
        {"18446744073709551626", 0, INT64_MAX, false, 0},  // wraps to 10 in 64 bits
        {"-3", -10, -2, true, -3},
        {"-1", -10, -2, false, 0},
        {"2", -10, -2, false, 0},
        {"5", 5, 10, true, 5},
        {"4", 5, 10, false, 0},
        {"-5", 0, 10, false, 0},
        {"+", -1, 1, false, 0},
        {"", -1, 1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.min) + ".." + std::to_string(c.max));
        int64_t value = 12345;
        EXPECT_EQ(read_whole_number(c.text, c.min, c.max, &value), c.ok);
        EXPECT_EQ(value, c.ok ? c.want : 12345);
    }
}
