// The options reader the show and the capture tool share: a program lists its options in
// a table (the name, how its value is read and where it goes) and the reader walks argv
// over it. Pure: nothing is written; a fault comes back as one line for the caller to tell.
// Built on every platform (platform/command_line.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// How an option's value is read.
enum OptionRead {
    option_flag,    // no value at all
    option_number,  // a whole number from min to max
    option_size,    // WIDTHxHEIGHT, each side from 1 to max
    option_text,    // any text but an empty one
    option_custom,  // read by the option's own function
};

// One row of a program's table. Made by the functions below, which say what each field
// means for each way of reading.
struct CommandLineOption {
    const char* name;   // "--fps", or with one dash "-root"
    const char* alias;  // another spelling of the whole argument ("/?"), or null
    OptionRead read;
    bool value_after_equals;  // the value is optional and comes only as name=value
    int64_t min, max;         // option_number: the range; option_size: max is the largest side
    bool* given;              // set when the option appears (a flag's whole meaning), or null
    int* to_int;              // option_number: where the number goes (one of the two)
    uint32_t* to_u32;
    int* to_w;  // option_size
    int* to_h;
    std::string* to_text;                            // option_text
    std::function<bool(const std::string&)> custom;  // option_custom: false for a bad value
    std::string refused;                             // the line a bad value gets (see CommandLineWords)
};

// The lines a program gives for the faults every option shares, in its own words. In them
// and in an option's refused line, {name} stands for the option's name, {value} for the value
// given and {arg} for the whole argument that names the option ("--fps=x", or "--fps" when
// the value is the next one).
struct CommandLineWords {
    const char* unknown_option;  // an argument starting with '-' that no row names
    const char* stray_argument;  // any other argument no row names
    const char* missing_value;   // the last argument needs a value
    const char* takes_no_value;  // name=value for a flag
    const char* given_twice;
    const char* empty_value;  // option_text given ""
};

// A flag: *given set when it appears; alias, if given, is a whole argument meaning the same.
CommandLineOption flag_option(const char* name, bool* given, const char* alias = nullptr);
// A whole number from min to max into *to (--name N or --name=N); refused: the bad value's
// line; *given, if given, set when the option appears.
CommandLineOption number_option(const char* name, int64_t min, int64_t max, int* to, const std::string& refused);
CommandLineOption number_option(const char* name, int64_t min, int64_t max, uint32_t* to, const std::string& refused,
                                bool* given = nullptr);
// WIDTHxHEIGHT, each side from 1 to max_side, into *w and *h.
CommandLineOption size_option(const char* name, int max_side, int* w, int* h, const std::string& refused);
// A flag that may be given a size as name=WxH: *given set, and *w and *h when it has one.
CommandLineOption flag_or_size_option(const char* name, bool* given, int max_side, int* w, int* h,
                                      const std::string& refused);
// Any text but an empty one into *to.
CommandLineOption text_option(const char* name, std::string* to, const std::string& refused, bool* given = nullptr);
// A value read by read, false for a bad one.
CommandLineOption custom_option(const char* name, std::function<bool(const std::string&)> read,
                                const std::string& refused);

// Reads argv[1] .. argv[argc - 1] over options: each option at most once, a value as
// "--name=value" (only after '=' for value_after_equals, and only for names of two dashes)
// or as the next argument, whatever it starts with. False with the fault's one line in
// *error; what was stored by then is not to be used.
bool read_command_line(int argc, const char* const* argv, const std::vector<CommandLineOption>& options,
                       const CommandLineWords& words, std::string* error);

// A whole decimal number from min to max: digits only, after a '-' or '+' only where the
// range reaches below zero; no blanks, no fractions.
bool read_whole_number(const std::string& text, int64_t min, int64_t max, int64_t* value);
// "WxH": two whole numbers from 1 to max_side around one 'x'.
bool read_size(const std::string& text, int max_side, int* w, int* h);
