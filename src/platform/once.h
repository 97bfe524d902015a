#pragma once
// Work done once however many threads ask for it at the same time: the
// first caller runs it, the others wait until it is done, and every later
// caller finds it done and returns at once. For what is built on first
// use and then only read, by concurrent readers.
//
//   mutable platform::OnceFlag built_;
//   built_.run([this] { build(); });   // `build` must not throw

#include <mutex>
#include <utility>

namespace vove::platform {

class OnceFlag {
public:
    template <class Work>
    void run(Work&& work) {
        std::call_once(flag_, std::forward<Work>(work));
    }

private:
    std::once_flag flag_;
};

}  // namespace vove::platform
