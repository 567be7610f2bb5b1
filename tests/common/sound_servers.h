// Private sound servers for the tests: a PulseAudio, or a PipeWire with its pulse server and
// session manager, each in a folder of its own with a null sink ("test") at 44100 Hz made
// the default, and recorders on that sink's monitor.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// A private PulseAudio: its own runtime folder and socket, one null sink at 44100 Hz, and a
// recorder on the sink's monitor.
struct PulseServer {
    pid_t pid = -1;
    pid_t recorder_pid = -1;
    std::string address;  // for PULSE_SERVER
};

// Starts PulseAudio with its files in dir (made if missing) and waits until its sink runs
// at a desktop's latency, with the monitor recorded into record_path (raw float stereo at
// 44100 Hz; empty: nowhere). False when it did not start or settle in 10 s. Unsettled: back
// as soon as the server answers, with no recorder, its sink rendering seconds at a time as
// a sink nothing asks a short latency of does.
bool start_pulse_server(PulseServer* server, const std::string& dir, const std::string& record_path = "",
                        bool settled = true);
// Stops the recorder and the server.
void stop_pulse_server(PulseServer* server);

// A private PipeWire: its own runtime folder, D-Bus session bus and pulse server, a null sink
// at 44100 Hz made the default, and WirePlumber to link streams to it. Without WirePlumber
// nothing links a stream to anything.
struct PipeWireDaemon {
    std::vector<pid_t> pids;    // the daemon first
    std::string pulse_address;  // for PULSE_SERVER
    std::string remote;         // for PIPEWIRE_REMOTE
};

// Starts PipeWire with its files in dir (made if missing); with the session manager, the
// null sink is made and set as the default. dir must be short: the daemon's socket path
// must fit in 108 bytes. False when it did not start in 10 s.
bool start_pipewire(PipeWireDaemon* daemon, const std::string& dir, bool session_manager);
// Stops its processes, the last started first.
void stop_pipewire(PipeWireDaemon* daemon);

// Runs pactl on the pulse server at address (for PULSE_SERVER); its output.
std::string pactl(const std::string& address, const std::vector<std::string>& arguments);
// The null sink's latency now, in us; -1 when pactl does not tell it.
long sink_latency_us(const PulseServer& server);

// Records the null sink's monitor on the pulse server at address into path (raw 32-bit
// float stereo at 44100 Hz); the recorder's pid.
pid_t start_monitor_recorder(const std::string& address, const std::string& path);
