#pragma once
// The shipped regtest configuration, which the harnesses that need one start
// from; a harness that cannot load it gives up before its first input.
//
//   Config config = shipped_regtest_config();

#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands/config_checks.h"
#include "config/config.h"

#ifndef VOVE_FUZZ_SOURCE_DIR
#define VOVE_FUZZ_SOURCE_DIR "."
#endif

namespace vove::fuzz {

// Prints why the harness cannot run and exits (not a fault of an input).
[[noreturn]] inline void give_up(const std::string& what) {
    std::fprintf(stderr, "fuzz: %s\n", what.c_str());
    std::exit(2);
}

inline Config shipped_regtest_config() {
    auto loaded = load_config(std::string(VOVE_FUZZ_SOURCE_DIR) + "/config/regtest.toml");
    if (!loaded) give_up(loaded.error().display_chain());
    return std::move(*loaded);
}

}  // namespace vove::fuzz
