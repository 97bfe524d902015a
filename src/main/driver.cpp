#include "main/driver.h"

#include <cstdio>
#include <exception>
#include <iostream>

#include "commands/config_checks.h"
#include "config/config.h"
#include "main/command_table.h"
#include "platform/output.h"
#include "platform/threads.h"
#include "util/left_to_exit.h"

namespace vove {

std::string take_config_path(std::vector<std::string>& args) {
    std::string config_path(kDefaultConfigPath);
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--config") continue;
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
        if (i < args.size()) {
            config_path = std::move(args[i]);
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
        }
        break;
    }
    return config_path;
}

Status run_cli(std::vector<std::string> args) {
    const std::string config_path = take_config_path(args);
    const Config config = VOVE_TRY(load_config(config_path));
    return dispatch_command(config, config_path, args);
}

Status flush_stdout() {
    auto flushed = platform::flush_stdout_checked();
    if (flushed) return {};
    // A txid or a new key's secret that never reached the user is a failure
    // even though the command's work is done and saved.
    return fail(Error("writing the output to stdout failed (the command itself completed; anything "
                      "it changed stays saved)",
                      {flushed.error().message()}));
}

int run_main(int argc, char** argv) {
    platform::plan_heap_for_bulk_work();
    mark_process_ends_with_command();
    platform::track_stdout_failures();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    Status result;
    try {
        result = run_cli(std::move(args));
    } catch (const std::exception& e) {
        // Modules report failures as values; this only keeps a stray
        // exception from ending the process without the error line.
        result = fail(e.what());
    }
    // Whatever a handler printed stays printed, before the error line.
    Status output = flush_stdout();
    if (result && !output) result = std::move(output);
    if (!result) {
        const std::string line = "error: " + result.error().display_chain() + "\n";
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        return 1;
    }
    return 0;
}

}  // namespace vove
