// Private sound servers for the tests: a PulseAudio, or a PipeWire with its pulse server and
// session manager, each with a null sink at 44100 Hz, and recorders on the sink's monitor.
#include "tests/common/sound_servers.h"

#include "tests/common/programs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

// Records the null sink's monitor on the pulse server at address into path: raw 32-bit
// float stereo at 44100 Hz, asking for 20 ms of latency.
pid_t start_monitor_recorder(const std::string& address, const std::string& path)
{
    ProgramSetup recording;
    recording.output_path = path;
    recording.env_set = {"PULSE_SERVER=" + address};
    recording.ends_with_test = true;
    return start_program({"/usr/bin/parec", "-d", "test.monitor", "--latency-msec=20", "--raw", "--format=float32le",
                          "--rate=44100", "--channels=2"},
                         recording);
}

// Runs pactl on the pulse server at address (for PULSE_SERVER); its output.
std::string pactl(const std::string& address, const std::vector<std::string>& arguments)
{
    char path[] = "/tmp/qb-pactl-XXXXXX";
    int fd = mkstemp(path);
    if (fd >= 0)
        close(fd);
    ProgramSetup setup;
    setup.output_path = path;
    setup.env_set = {"PULSE_SERVER=" + address};
    std::vector<std::string> argv = {"/usr/bin/pactl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    int status = 0;
    if (!wait_program(start_program(argv, setup), 10, &status) || status != 0)
        ADD_FAILURE() << "pactl failed: " << read_text(setup.output_path);
    std::string said = read_text(setup.output_path);
    unlink(path);
    return said;
}

// The null sink's latency now, in us, from "Latency: N usec, configured M usec".
long sink_latency_us(const PulseServer& server)
{
    std::string sinks = pactl(server.address, {"list", "sinks"});
    size_t at = sinks.find("\tLatency: ");
    return at == std::string::npos ? -1 : atol(sinks.c_str() + at + 10);
}

bool start_pulse_server(PulseServer* server, const std::string& dir, const std::string& record_path, bool settled)
{
    mkdir(dir.c_str(), 0700);
    mkdir((dir + "/run").c_str(), 0700);
    std::string socket = dir + "/native";
    // A server started again in the same folder: the socket of the one before is no sign.
    unlink(socket.c_str());
    std::ofstream(dir + "/server.pa") << "load-module module-native-protocol-unix socket=" << socket
                                      << " auth-anonymous=1\n"
                                         "load-module module-null-sink sink_name=test rate=44100 channels=2\n"
                                         "set-default-sink test\n";
    ProgramSetup setup;
    setup.output_path = dir + "/server.log";
    setup.env_set = {"HOME=" + dir, "XDG_RUNTIME_DIR=" + dir + "/run", "XDG_CONFIG_HOME=" + dir};
    setup.ends_with_test = true;
    server->pid =
        start_program({"/usr/bin/pulseaudio", "-n", "-F", dir + "/server.pa", "--daemonize=no", "--exit-idle-time=-1",
                       "--use-pid-file=no", "--log-target=stderr", "--log-level=error"},
                      setup);
    server->address = "unix:" + socket;
    struct stat info;
    double give_up_s = now_s() + 10;
    while (stat(socket.c_str(), &info) != 0 && now_s() < give_up_s && program_running(server->pid, nullptr))
        pause_s(0.02);
    if (stat(socket.c_str(), &info) != 0)
        return false;
    if (!settled)
        return true;
    // A null sink with nothing asking for a short latency renders 2 s at a time, and a
    // stream joining it waits that long for its first request: a recorder asking for
    // 20 ms, as a desktop's sink would run, and the sink given time to come down to it.
    server->recorder_pid = start_monitor_recorder(server->address, record_path.empty() ? "/dev/null" : record_path);
    while (now_s() < give_up_s) {
        long latency_us = sink_latency_us(*server);
        if (latency_us >= 0 && latency_us < 100000)
            return true;
        pause_s(0.1);
    }
    return false;
}

void stop_pulse_server(PulseServer* server)
{
    if (server->recorder_pid > 0)
        stop_program(server->recorder_pid);
    if (server->pid > 0)
        stop_program(server->pid);
    server->recorder_pid = server->pid = -1;
}

void stop_pipewire(PipeWireDaemon* daemon)
{
    for (auto pid = daemon->pids.rbegin(); pid != daemon->pids.rend(); ++pid)
        stop_program(*pid);
    daemon->pids.clear();
}

static bool wait_for_file(const std::string& path, double give_up_s)
{
    struct stat info;
    while (stat(path.c_str(), &info) != 0 && now_s() < give_up_s)
        pause_s(0.02);
    return stat(path.c_str(), &info) == 0;
}

bool start_pipewire(PipeWireDaemon* daemon, const std::string& dir, bool session_manager)
{
    for (const char* sub : {"", "/run", "/pipewire", "/pipewire/pipewire.conf.d"})
        mkdir((dir + sub).c_str(), 0700);
    std::ofstream(dir + "/pipewire/pipewire.conf.d/rate.conf")
        << "context.properties = { default.clock.rate = 44100 default.clock.allowed-rates = [ 44100 ] }\n";
    ProgramSetup setup;
    setup.output_path = dir + "/daemon.log";
    setup.env_set = {"HOME=" + dir, "XDG_RUNTIME_DIR=" + dir + "/run", "XDG_CONFIG_HOME=" + dir,
                     "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir + "/bus"};
    setup.env_unset = {"PULSE_SERVER", "PIPEWIRE_REMOTE"};
    setup.ends_with_test = true;
    double give_up_s = now_s() + 10;
    daemon->remote = dir + "/run/pipewire-0";
    daemon->pulse_address = "unix:" + dir + "/run/pulse/native";
    // Started again in the same folder: the sockets of the ones before are no sign.
    for (const std::string& socket : {daemon->remote, dir + "/run/pulse/native", dir + "/bus"})
        unlink(socket.c_str());
    daemon->pids.push_back(start_program({"/usr/bin/pipewire"}, setup));
    if (!wait_for_file(daemon->remote, give_up_s))
        return false;
    if (session_manager) {
        daemon->pids.push_back(start_program(
            {"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=unix:path=" + dir + "/bus"}, setup));
        if (!wait_for_file(dir + "/bus", give_up_s))
            return false;
        daemon->pids.push_back(start_program({"/usr/bin/wireplumber"}, setup));
    }
    daemon->pids.push_back(start_program({"/usr/bin/pipewire-pulse"}, setup));
    if (!wait_for_file(dir + "/run/pulse/native", give_up_s))
        return false;
    if (!session_manager)
        return true;
    pactl(daemon->pulse_address, {"load-module", "module-null-sink", "sink_name=test", "rate=44100", "channels=2"});
    while (now_s() < give_up_s) {
        pactl(daemon->pulse_address, {"set-default-sink", "test"});
        if (pactl(daemon->pulse_address, {"info"}).find("Default Sink: test") != std::string::npos)
            return true;
        pause_s(0.1);
    }
    return false;
}
