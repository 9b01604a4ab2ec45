#pragma once
// The service as a whole: read the settings, prepare what every request
// shares, log where things are, then serve until stopped.
namespace melvo {

// Serves until SIGTERM or SIGINT has stopped the service in order; gives the
// exit status (0). A failure to start or to keep serving ends the process
// with its fatal log line (status 1); a second stop signal ends it at once
// (status 128 + the signal's number).
int runService();

}  // namespace melvo
