/*
 * Runs a private PulseAudio daemon and a parec recorder as child processes and questions the
 * daemon with pactl. Starting waits in two stages under one 10 s deadline: first for the socket
 * file, then for the sink's reported latency to fall below 100 ms. Both pids go into the
 * PulseServer as they are obtained, so the stop function can also end what a failed start left
 * running.
 */
#include "tests/common/pulse_server.h"

#include "tests/common/programs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

std::string pactl(const std::string& address, const std::vector<std::string>& arguments,
                  const std::string& output_path)
{
    ProgramSetup setup;
    // With no stderr_path, pactl's error text lands in this file too and so shows in the failure
    // message.
    setup.output_path = output_path;
    setup.env_set = {"PULSE_SERVER=" + address};
    std::vector<std::string> argv = {"/usr/bin/pactl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    int status = 0;
    // After a timeout status may still be 0, so wait_program's own result is tested first.
    if (!wait_program(start_program(argv, setup), 10, &status) || status != 0)
        ADD_FAILURE() << "pactl failed: " << read_text(setup.output_path);
    return read_text(setup.output_path);
}

// The null sink's latency now, in us, from "Latency: N usec, configured M usec".
static long sink_latency_us(const PulseServer& server, const std::string& dir)
{
    std::string sinks = pactl(server.address, {"list", "sinks"}, dir + "/pactl.txt");
    size_t at = sinks.find("\tLatency: ");
    // The searched text is 10 characters long, tab and trailing space included, so atol starts at
    // the digits and stops at the space before "usec": "Latency: 25000 usec" gives 25000. -1
    // stands apart from a real latency of 0.
    return at == std::string::npos ? -1 : atol(sinks.c_str() + at + 10);
}

bool start_pulse_server(PulseServer* server, const std::string& dir, const std::string& record_path)
{
    mkdir(dir.c_str(), 0700);
    mkdir((dir + "/run").c_str(), 0700);
    std::string socket = dir + "/native";
    // The temporary stream closes at the end of this statement, so the script is completely
    // written before the server reads it.
    std::ofstream(dir + "/server.pa") << "load-module module-native-protocol-unix socket=" << socket
                                      << " auth-anonymous=1\n"
                                         "load-module module-null-sink sink_name=test rate=44100 channels=2\n"
                                         "set-default-sink test\n";
    ProgramSetup setup;
    setup.output_path = dir + "/server.log";
    setup.env_set = {"HOME=" + dir, "XDG_RUNTIME_DIR=" + dir + "/run", "XDG_CONFIG_HOME=" + dir};
    setup.ends_with_test = true;
    // Staying in the foreground keeps this pid the server's own, which stopping it and
    // ends_with_test depend on.
    server->pid = start_program({"/usr/bin/pulseaudio", "-n", "-F", dir + "/server.pa", "--daemonize=no",
                                 "--exit-idle-time=-1", "--use-pid-file=no", "--log-target=stderr",
                                 "--log-level=error"},
                                setup);
    server->address = "unix:" + socket;
    struct stat info;
    double give_up_s = now_s() + 10;
    while (stat(socket.c_str(), &info) != 0 && now_s() < give_up_s && program_running(server->pid, nullptr))
        pause_s(0.02);
    // The wait also ends on a timeout or a dead server; the socket's presence decides which it
    // was.
    if (stat(socket.c_str(), &info) != 0)
        return false;
    // A null sink with nothing asking for a short latency renders 2 s at a time, and a
    // stream joining it waits that long for its first request: a recorder asking for
    // 20 ms, as a desktop's sink would run, and the sink given time to come down to it.
    ProgramSetup recording;
    recording.output_path = record_path;
    recording.env_set = {"PULSE_SERVER=" + server->address};
    recording.ends_with_test = true;
    server->recorder_pid = start_program({"/usr/bin/parec", "-d", "test.monitor", "--latency-msec=20", "--raw",
                                          "--format=s16le", "--rate=44100", "--channels=2"},
                                         recording);
    // The deadline is not renewed: a socket that took 3 s leaves 7 s for settling.
    while (now_s() < give_up_s) {
        long latency_us = sink_latency_us(*server, dir);
        if (latency_us >= 0 && latency_us < 100000)
            return true;
        pause_s(0.1);
    }
    return false;
}

void stop_pulse_server(PulseServer* server)
{
    // The recorder is a client of the server, so it goes first.
    if (server->recorder_pid > 0)
        stop_program(server->recorder_pid);
    if (server->pid > 0)
        stop_program(server->pid);
    // Resetting both pids makes a second call do nothing.
    server->recorder_pid = server->pid = -1;
}
