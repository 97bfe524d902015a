#pragma once
// Process entry: one run executes exactly one command against one validated
// configuration.

#include <span>
#include <string>
#include <vector>

#include "util/error.h"

namespace vove {

// Takes the first "--config" and the element after it out of `args` and
// returns that path; the default path when there is none or it stands last.
std::string take_config_path(std::vector<std::string>& args);

// Runs one command from the arguments after the program name: settles the
// configuration path (the first "--config" and the element after it are taken
// out), loads and validates the configuration, then dispatches.
Status run_cli(std::vector<std::string> args);

// Flushes stdout; an output that could not be written (a full device, a
// closed descriptor) is an error naming the failure.
Status flush_stdout();

// Runs one command from the process arguments; returns the exit status. An
// error prints "error: " and the message with its causes on stderr.
int run_main(int argc, char** argv);

}  // namespace vove
