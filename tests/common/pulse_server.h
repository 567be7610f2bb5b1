// A private PulseAudio server for the tests that need one: its own runtime folder and
// socket, one null sink at 44100 Hz, and a recorder on the sink's monitor.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct PulseServer {
    pid_t pid = -1;
    pid_t recorder_pid = -1;
    std::string address;  // for PULSE_SERVER
};

// Runs pactl on the pulse server at address (for PULSE_SERVER), its output going through
// output_path; the output. A failed run is a test failure.
std::string pactl(const std::string& address, const std::vector<std::string>& arguments,
                  const std::string& output_path);

// Starts the server in dir (made if missing; it holds the socket, the server's log in
// server.log and its runtime folder) and the recorder on its sink's monitor, which writes
// 16-bit stereo samples at 44100 Hz to record_path. True once the sink has come down to a
// desktop's latency; false if the server did not start or settle.
bool start_pulse_server(PulseServer* server, const std::string& dir,
                        const std::string& record_path = "/dev/null");

// Stops the recorder and the server.
void stop_pulse_server(PulseServer* server);
