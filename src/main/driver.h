#pragma once

namespace vove {

// Runs one command from the process arguments; returns the exit status.
int run_main(int argc, char** argv);

}  // namespace vove
