#pragma once
// The external HTTP client replaced by tests/support/fake_curl.sh: while a
// FakeCurl lives, "curl" on PATH is the fake, TMPDIR is a private directory,
// and the test decides what each URL answers and reads back every call.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/regtest.h"
#include "support/run_vove.h"

namespace vove::testing {

class FakeCurl {
public:
    explicit FakeCurl(const std::string& tag) : root_(fresh_dir("curl-" + tag)) {
        std::filesystem::create_directories(root_ / "bin");
        std::filesystem::create_directories(root_ / "tmp");
        std::filesystem::create_directories(root_ / "files");
        std::filesystem::create_symlink(source_dir() / "tests" / "support" / "fake_curl.sh", root_ / "bin" / "curl");
        std::ofstream(routes_path()).flush();
        save("PATH");
        save("TMPDIR");
        save("FAKE_CURL_LOG");
        save("FAKE_CURL_ROUTES");
        const std::string path = (root_ / "bin").string() + (saved_[0].second ? ":" + *saved_[0].second : "");
        ::setenv("PATH", path.c_str(), 1);
        ::setenv("TMPDIR", tmp().c_str(), 1);
        ::setenv("FAKE_CURL_LOG", (root_ / "calls.log").c_str(), 1);
        ::setenv("FAKE_CURL_ROUTES", routes_path().c_str(), 1);
    }
    ~FakeCurl() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    FakeCurl(const FakeCurl&) = delete;
    FakeCurl& operator=(const FakeCurl&) = delete;

    // The private temporary directory (TMPDIR).
    std::filesystem::path tmp() const { return root_ / "tmp"; }

    void serve(const std::string& url, const std::string& body) { route(url, "serve", fixture(body)); }
    // Serves `body` after copying `src` over `dst` (a save by another process).
    void serve_after_copy(const std::string& url, const std::string& body, const std::filesystem::path& src,
                          const std::filesystem::path& dst) {
        route(url, "serve", fixture(body) + "\t" + src.string() + "\t" + dst.string());
    }
    void half(const std::string& url, const std::string& body) { route(url, "half", fixture(body)); }
    void exit_with(const std::string& url, int code) { route(url, "exit", std::to_string(code)); }
    void kill_with(const std::string& url, int signal) { route(url, "kill", std::to_string(signal)); }
    void sleep_for(const std::string& url, int seconds) { route(url, "sleep", std::to_string(seconds)); }
    // A client that ignores its --max-time and SIGTERM and sleeps `seconds`.
    void hang(const std::string& url, int seconds) { route(url, "hang", std::to_string(seconds)); }
    // Every URL without a later route of its own hangs so: a server that never answers.
    void hang_everything(int seconds) { hang("*", seconds); }

    // Every call so far, each as its argument list.
    std::vector<std::vector<std::string>> calls() const {
        std::vector<std::vector<std::string>> out;
        std::ifstream in(root_ / "calls.log");
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> args;
            std::size_t start = 0;
            for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
                args.push_back(line.substr(start, tab - start));
            args.push_back(line.substr(start));
            out.push_back(std::move(args));
        }
        return out;
    }
    // The URL (last argument) of every call.
    std::vector<std::string> urls() const {
        std::vector<std::string> out;
        for (const auto& call : calls()) out.push_back(call.back());
        return out;
    }
    // Names left in the private temporary directory.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(tmp())) out.push_back(entry.path().filename());
        return out;
    }

private:
    std::filesystem::path routes_path() const { return root_ / "routes.tsv"; }
    std::string fixture(const std::string& body) {
        const auto path = root_ / "files" / std::to_string(fixtures_++);
        std::ofstream(path, std::ios::binary) << body;
        return path.string();
    }
    void route(const std::string& url, const std::string& action, const std::string& value) {
        // The first matching line wins, so a later route goes first.
        const std::string old = slurp(routes_path());
        std::ofstream(routes_path(), std::ios::trunc) << url << '\t' << action << '\t' << value << '\n' << old;
    }
    void save(const char* name) {
        const char* value = std::getenv(name);
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }

    std::filesystem::path root_;
    int fixtures_ = 0;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace vove::testing
