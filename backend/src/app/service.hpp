#pragma once
// The service as a whole: read the settings, prepare what every request
// shares, log where things are, then serve until serving fails.
namespace melvo {

// Never returns: a failure to start or to keep serving ends the process with
// its fatal log line.
[[noreturn]] void runService();

}  // namespace melvo
