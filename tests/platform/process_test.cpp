// The process details through the platform's real calls: files read and written byte for
// byte, folders and links, paths, and a child program fed through a pipe.
#include "platform/process.h"
#include "support/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Bytes a text mode would change or stop at: CR LF, a lone LF, Ctrl-Z, NUL, and every
// other byte value.
static std::vector<uint8_t> awkward_bytes()
{
    std::vector<uint8_t> bytes = {'\r', '\n', '\n', 0x1a, 0, '\r', 'x', '\n'};
    for (int round = 0; round < 3; round++)
        for (int b = 0; b < 256; b++)
            bytes.push_back(uint8_t(b));
    return bytes;
}

// A single write may take only part of the bytes, above all into a pipe, so the loop goes on from
// done until all are taken. An error or a write of nothing gives false, with the earlier part
// already written; an empty vector gives true without a call.
static bool write_all(int fd, const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// The stream is binary so that a CR LF comes back as two bytes. A file that can't be opened gives
// an empty string, not a failure, so it takes the comparison with the expected text to show it
// missing.
static std::string read_text(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Gives each test a new folder in dir and removes it afterwards with all it holds. A failed SetUp
// skips the test's body, but googletest still calls TearDown, hence its check for an empty dir.
class ProcessTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(make_temporary_folder("qb-platform-test", &dir)) << failure_reason();
    }
    void TearDown() override
    {
        // This form of remove_all throws if it fails, and Windows may refuse to remove a file that
        // is still open, so a test should close its descriptors before it ends.
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }
    std::string dir;
};

TEST_F(ProcessTest, FilesKeepEveryByteBothWays)
{
    const std::vector<uint8_t> bytes = awkward_bytes();
    std::string path = dir + "/bytes.bin";
    int out = create_new_file(path);
    ASSERT_GE(out, 0);
    ASSERT_TRUE(write_all(out, bytes));
    close(out);

    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(size_t(info.st_size), bytes.size());
    int in = open_file_for_reading(path.c_str());
    ASSERT_GE(in, 0);
    std::vector<uint8_t> whole(bytes.size());
    EXPECT_TRUE(read_file_at(in, 0, whole.data(), whole.size()));
    EXPECT_EQ(whole, bytes);
    // Reads at an offset, out of order, and one past the end.
    uint8_t tail[4];
    EXPECT_TRUE(read_file_at(in, int64_t(bytes.size()) - 4, tail, sizeof tail));
    EXPECT_EQ(std::vector<uint8_t>(tail, tail + 4), std::vector<uint8_t>(bytes.end() - 4, bytes.end()));
    uint8_t head[3];
    // Offsets count from the start of the file, not from where the last read stopped: after a read
    // at the very end this one must get bytes 1 to 3.
    EXPECT_TRUE(read_file_at(in, 1, head, sizeof head));
    EXPECT_EQ(std::vector<uint8_t>(head, head + 3), std::vector<uint8_t>(bytes.begin() + 1, bytes.begin() + 4));
    // Four bytes are asked for at offset 774 of 776, where two are left: a short read counts as a
    // failure, not as a partial success.
    EXPECT_FALSE(read_file_at(in, int64_t(bytes.size()) - 2, tail, sizeof tail));
    EXPECT_FALSE(read_file_at(in, -1, tail, 1));
    close(in);
}

TEST_F(ProcessTest, OpenFilesTellTheirKindAndSizeAndReadToTheirEnd)
{
    const std::vector<uint8_t> bytes = awkward_bytes();
    std::string path = dir + "/\xe6\x9d\x8e.bin";  // 李
    int out = create_new_file(path);
    ASSERT_GE(out, 0);
    ASSERT_TRUE(write_all(out, bytes));
    close_file(out);

    int in = open_file_for_reading(path.c_str());
    ASSERT_GE(in, 0);
    // Starting values that no regular file could have, so a call that reports success without
    // filling them in is caught.
    PathKind kind = path_missing;
    int64_t size_bytes = -1;
    ASSERT_TRUE(open_file_kind(in, &kind, &size_bytes));
    EXPECT_EQ(kind, path_regular_file);
    EXPECT_EQ(size_bytes, int64_t(bytes.size()));
    // Asked for more than there is, it stops at the end with what there was, and then reads
    // nothing more.
    std::vector<uint8_t> whole(bytes.size() + 100, 0xee);
    // Unlike read_file_at, this reads on from the descriptor's position and returns a count: 776
    // of the 876 bytes asked for, then 0 at the end.
    ASSERT_EQ(read_file_bytes(in, whole.data(), whole.size()), int64_t(bytes.size()));
    EXPECT_EQ(std::vector<uint8_t>(whole.begin(), whole.begin() + bytes.size()), bytes);
    EXPECT_EQ(read_file_bytes(in, whole.data(), whole.size()), 0);
    close_file(in);

    // A size past 32 bits, in a file that holds no data.
    std::string sparse = dir + "/sparse.bin";
    // 2^32 + 3 = 4294967299; a size cut to 32 bits anywhere on the way would come out as 3.
    const int64_t sparse_bytes = (int64_t(1) << 32) + 3;
    // resize_file needs a file that exists, so an empty one is made first. u8path keeps the name
    // UTF-8 where a plain string would be taken in the system's own code page, as on Windows.
    std::ofstream(std::filesystem::u8path(sparse), std::ios::binary).close();
    std::filesystem::resize_file(std::filesystem::u8path(sparse), uintmax_t(sparse_bytes));
    in = open_file_for_reading(sparse.c_str());
    ASSERT_GE(in, 0);
    ASSERT_TRUE(open_file_kind(in, &kind, &size_bytes));
    EXPECT_EQ(kind, path_regular_file);
    EXPECT_EQ(size_bytes, sparse_bytes);
    close_file(in);

    // A folder: refused at the open (Windows) or told by its kind, with no size.
    errno = 0;
    in = open_file_for_reading(dir.c_str());
    if (in < 0) {
        EXPECT_EQ(errno, EISDIR);
    } else {
        ASSERT_TRUE(open_file_kind(in, &kind, &size_bytes));
        EXPECT_EQ(kind, path_folder);
        EXPECT_EQ(size_bytes, 0);
        close_file(in);
    }
}

TEST_F(ProcessTest, NamesOfAnyScriptReachTheirFile)
{
    // As a user's folders may be named: every call takes the UTF-8 name as it is.
    std::string name = "\xc3\x85sa N\xc3\xba\xc3\xb1"
                       "ez \xe6\x9d\x8e\xe6\x98\x8e.txt";  // Åsa Núñez 李明
    std::string path = dir + "/" + name;
    int out = create_new_file(path);
    ASSERT_GE(out, 0);
    ASSERT_TRUE(write_all(out, std::vector<uint8_t>{'4', '2', '\r', '\n'}));
    close(out);
    FileIdentity identity;
    EXPECT_EQ(path_kind(path, &identity), path_regular_file);
    std::vector<std::string> names;
    ASSERT_TRUE(folder_names(dir, &names));
    EXPECT_EQ(names, std::vector<std::string>{name});
    FILE* stream = open_stream_for_reading(path);
    ASSERT_NE(stream, nullptr);
    char line[8] = {};
    EXPECT_NE(fgets(line, sizeof line, stream), nullptr);
    fclose(stream);
    // In binary mode: the line's CR stays.
    EXPECT_STREQ(line, "42\r\n");
    EXPECT_EQ(open_stream_for_reading(dir + "/missing"), nullptr);
    EXPECT_TRUE(remove_file(path));
}

TEST_F(ProcessTest, NewFilesAreNeverOpenedOverOldOnes)
{
    std::string path = dir + "/once";
    int first = create_new_file(path);
    ASSERT_GE(first, 0);
    close(first);
    errno = 0;
    EXPECT_LT(create_new_file(path), 0);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_LT(open_file_for_reading((dir + "/missing").c_str()), 0);
}

TEST_F(ProcessTest, ReplacingAFileTakesTheNameOverAnOldOne)
{
    std::string from = dir + "/new", to = dir + "/old";
    // Each file holds its own path as its content, so after the replacement the text under a name
    // tells which file it is: to must then hold from's path.
    for (const std::string& path : {from, to}) {
        int fd = create_new_file(path);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(write_all(fd, std::vector<uint8_t>(path.begin(), path.end())));
        close(fd);
    }
    ASSERT_TRUE(replace_file(from, to)) << failure_reason();
    EXPECT_EQ(read_text(to), from);
    struct stat info;
    EXPECT_NE(stat(from.c_str(), &info), 0);
    EXPECT_FALSE(replace_file(dir + "/missing", to));
}

TEST_F(ProcessTest, FolderLinksLeadToTheFolderAndGoWithoutIt)
{
    std::string target = dir + "/target";
    ASSERT_TRUE(make_folder(target));
    EXPECT_FALSE(make_folder(target));
    int fd = create_new_file(target + "/inside");
    ASSERT_GE(fd, 0);
    close(fd);
    std::string link = dir + "/link";
    ASSERT_TRUE(link_folder(target, link)) << failure_reason();
    struct stat info;
    EXPECT_EQ(stat((link + "/inside").c_str(), &info), 0);
    std::string resolved;
    ASSERT_TRUE(resolved_path(dir + "/target/../target", &resolved));
    EXPECT_TRUE(path_is_absolute(resolved));
    // Only the last part is compared, since the temporary folder may itself lie behind a link and
    // resolve to another path. The check needs / as the separator on Windows too.
    EXPECT_EQ(resolved.substr(resolved.rfind('/') + 1), "target");
    remove_folder_link(link);
    // stat follows links and target still exists, so a failing stat on link means that the link
    // itself is gone, while finding inside shows that the removal didn't reach through it.
    EXPECT_NE(stat(link.c_str(), &info), 0);
    EXPECT_EQ(stat((target + "/inside").c_str(), &info), 0);
    EXPECT_FALSE(resolved_path(dir + "/missing", &resolved));
}

TEST(Paths, RelativeAndAbsoluteAsEveryPlatformSeesThem)
{
    struct Case {
        const char* path;
        bool absolute;
    };
    const Case cases[] = {{"/tmp/x", true}, {"data", false}, {"./data", false}, {"", false}, {"../x", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(path_is_absolute(c.path), c.absolute);
    }
    std::string cwd = working_directory();
    EXPECT_TRUE(path_is_absolute(cwd)) << cwd;
    std::string exe = executable_path();
    EXPECT_TRUE(path_is_absolute(exe)) << exe;
    EXPECT_NE(exe.find("platform_tests"), std::string::npos) << exe;
}

TEST(Clocks, RunForwardAndCountThisProcess)
{
    double start_ms = monotonic_clock_ms();
    double since_start_ms = ms_since_process_start();
    // volatile keeps the compiler from dropping the additions. The loop spins instead of sleeping
    // because a sleeping thread uses no processor time; 30 ms spans nearly two ticks of 15.6 ms,
    // so thread_ms can rise above zero even where time is counted in ticks.
    volatile double spin = 0;
    while (monotonic_clock_ms() - start_ms < 30)
        spin = spin + 1;
    EXPECT_GE(monotonic_clock_ms() - start_ms, 30);
    double process_ms = 0, thread_ms = 0;
    cpu_time_ms(&process_ms, &thread_ms);
    EXPECT_GT(thread_ms, 0);
    // The process has spent at least what this thread has; Windows counts processor time in
    // ticks of about 15.6 ms and may read the two a tick apart (seen under Wine: 170 ms for
    // the process against 178.2 ms for the thread).
    EXPECT_GE(process_ms, thread_ms - 16);
    // Some time since the process began, and less than a day.
    EXPECT_GT(since_start_ms, 0);
    EXPECT_LT(since_start_ms, 86400e3);
    EXPECT_GT(wall_clock_s(), 1.6e9);  // after 2020
}

TEST_F(ProcessTest, AChildGetsItsArgumentsAndEveryByteOfThePipe)
{
    std::string report = dir + "/report.txt";
    // Letters of any script come through as given: on Windows through the UTF-16 command
    // line both ways.
    std::vector<std::string> args = {CHILD_PROGRAM, report,          "a b",   "",
                                     "say \"hi\"",  "C:\\my data\\", "end\\", "Åsa Núñez 李明"};
    ChildProgram child = 0;
    int input = -1;
    bool not_found = true;
    ASSERT_TRUE(start_program_with_input(args, &child, &input, &not_found)) << failure_reason();
    EXPECT_FALSE(not_found);
    std::vector<uint8_t> bytes;
    // 400 x 776 = 310400 bytes, more than a pipe usually holds and more than the child's buffer of
    // 65536, so the child has to read while this side is still writing, and needs several reads.
    for (int i = 0; i < 400; i++) {
        std::vector<uint8_t> more = awkward_bytes();
        bytes.insert(bytes.end(), more.begin(), more.end());
    }
    EXPECT_TRUE(write_all(input, bytes));
    // The child reads until its input ends, which happens only once this end of the pipe is
    // closed. Waiting for the child before the close would hang both.
    close(input);
    ChildEnd end = wait_program(child);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.code, 7);

    // The same sum as the child's, wrapping at 64 bits in both. The factor makes the order count:
    // bytes 1, 2 give 1 * 31 + 2 = 33, while bytes 2, 1 give 63.
    uint64_t checksum = 0;
    for (uint8_t b : bytes)
        checksum = checksum * 31 + b;
    std::string want;
    // Skips the program and the report's path, as the child does. The length is in bytes and shows
    // where an argument ends: the one with a space gives "3:a b", the empty one "0:" alone.
    for (size_t i = 2; i < args.size(); i++)
        want += std::to_string(args[i].size()) + ":" + args[i] + "\n";
    want += "bytes " + std::to_string(bytes.size()) + " checksum " + std::to_string(checksum) + "\n";
    EXPECT_EQ(read_text(report), want);
}

TEST_F(ProcessTest, AChildCanBeStoppedAndAMissingOneIsNamed)
{
    ChildProgram child = 0;
    int input = -1;
    bool not_found = true;
    ASSERT_TRUE(start_program_with_input({CHILD_PROGRAM, dir + "/never"}, &child, &input, &not_found));
    // input stays open until after the wait: closing it first would let the child reach the end of
    // its input and finish with 7 by itself.
    stop_program(child);
    ChildEnd end = wait_program(child);
    EXPECT_FALSE(end.exited && end.code == 7) << "the child ran to its end";
    close(input);

    EXPECT_FALSE(start_program_with_input({"qb-no-such-program"}, &child, &input, &not_found));
    EXPECT_TRUE(not_found);
}

TEST_F(ProcessTest, FilesAndFoldersAreKnownListedRenamedAndRemoved)
{
    std::string sub = dir + "/sub", a = dir + "/a", b = sub + "/b";
    ASSERT_TRUE(make_folder(sub));
    for (const std::string& path : {a, b}) {
        int fd = create_new_file(path);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(write_all(fd, std::vector<uint8_t>(path.begin(), path.end())));
        close(fd);
    }
    // Kinds, and one identity for one file under two names.
    FileIdentity id_a, id_b, id_again, id_sub;
    EXPECT_EQ(path_kind(dir + "/missing", &id_again), path_missing);
    EXPECT_EQ(path_kind(a, &id_a), path_regular_file);
    EXPECT_EQ(path_kind(b, &id_b), path_regular_file);
    EXPECT_EQ(path_kind(sub, &id_sub), path_folder);
    EXPECT_EQ(path_kind(sub + "/../sub/b", &id_again), path_regular_file);
    EXPECT_TRUE(id_again.device == id_b.device && id_again.file == id_b.file);
    EXPECT_FALSE(id_a.device == id_b.device && id_a.file == id_b.file);

    std::vector<std::string> names;
    ASSERT_TRUE(folder_names(dir, &names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "sub"}));
    EXPECT_FALSE(folder_names(dir + "/missing", &names));

    // A rename to a new name never replaces a file.
    EXPECT_FALSE(rename_to_new_name(a, b));
    EXPECT_NE(std::string(failure_reason()).find("exists"), std::string::npos) << failure_reason();
    EXPECT_EQ(read_text(a), a);
    EXPECT_EQ(read_text(b), b);
    ASSERT_TRUE(rename_to_new_name(a, dir + "/c")) << failure_reason();
    EXPECT_EQ(read_text(dir + "/c"), a);
    EXPECT_EQ(path_kind(a, &id_again), path_missing);

    // A folder is removed only once empty; the working directory moves into one.
    EXPECT_FALSE(remove_empty_folder(sub));
    // The working directory belongs to the whole process, so it is put back before sub is removed:
    // Windows won't remove a folder that is a process's working directory, and later tests would
    // be left in a folder that is gone.
    std::string before = working_directory();
    ASSERT_TRUE(enter_folder(sub));
    EXPECT_EQ(working_directory().substr(working_directory().rfind('/') + 1), "sub");
    ASSERT_TRUE(enter_folder(before));
    EXPECT_FALSE(enter_folder(dir + "/missing"));
    EXPECT_TRUE(remove_file(b));
    EXPECT_FALSE(remove_file(b));
    EXPECT_TRUE(remove_empty_folder(sub));
    EXPECT_EQ(path_kind(sub, &id_again), path_missing);
    EXPECT_FALSE(temporary_files_folder().empty());
    EXPECT_TRUE(path_is_absolute(temporary_files_folder())) << temporary_files_folder();
}

TEST_F(ProcessTest, AChildsErrorsGoToANewFileAndItCanBeKilled)
{
    std::string errors = dir + "/errors.txt";
    ChildProgram child = 0;
    int input = -1;
    bool not_found = true;
    ASSERT_TRUE(start_program_with_input({CHILD_PROGRAM, dir + "/report.txt"}, &child, &input, &not_found, errors))
        << failure_reason();
    close(input);
    ChildEnd end = wait_program(child);
    EXPECT_EQ(end.code, 7);
    EXPECT_EQ(read_text(errors), "platform child: done\n");
    // The file must be new.
    bool started = start_program_with_input({CHILD_PROGRAM, dir + "/report.txt"}, &child, &input, &not_found, errors);
    // Either outcome is accepted: a refusal to start, or a child that runs while the file keeps
    // its text. A child that did start must see its input end and be waited for before the file is
    // read.
    if (started) {
        close(input);
        wait_program(child);
    }
    EXPECT_FALSE(started && read_text(errors) != "platform child: done\n") << "the errors file was replaced";

    ASSERT_TRUE(start_program_with_input({CHILD_PROGRAM, dir + "/never", "wait"}, &child, &input, &not_found));
    // The child opens its report only after its input has ended, and input is still open here, so
    // it can't have finished by itself before the kill.
    kill_program(child);
    end = wait_program(child);
    EXPECT_FALSE(end.exited && end.code == 7) << "the child ran to its end";
    close(input);
}

TEST(Processes, ThisOneRunsOnTheProcessorsItMayUse)
{
    EXPECT_TRUE(process_running(process_id()));
    EXPECT_FALSE(process_running(0));
    int processors = usable_processor_count();
    EXPECT_GE(processors, 1);
    // hardware_concurrency may return 0 when the count isn't known, and then there is no upper
    // bound to compare with.
    if (std::thread::hardware_concurrency() > 0) {
        EXPECT_LE(unsigned(processors), std::thread::hardware_concurrency());
    }
}
