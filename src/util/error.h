#pragma once
// The one error type of the system: a message and the ordered chain of causes
// below it. Errors travel as values (std::expected); nothing throws across a
// module boundary.

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace vove {

// What kind of input/output failure an error is, so that callers can tell an
// idle connection (timed out, would block) from a closed or broken one
// without reading texts. `none` for every error that is not an I/O failure.
enum class IoKind : std::uint8_t {
    none,
    end_of_stream,
    invalid_data,
    write_zero,
    timed_out,
    would_block,
    connection_reset,
    connection_aborted,
    other,
};

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}
    Error(std::string message, std::vector<std::string> causes)
        : message_(std::move(message)), causes_(std::move(causes)) {}

    // An I/O failure of the given kind.
    static Error io(IoKind kind, std::string message) {
        Error error(std::move(message));
        error.kind_ = kind;
        return error;
    }

    const std::string& message() const { return message_; }
    const std::vector<std::string>& causes() const { return causes_; }
    // The kind of the failure itself; an error wrapped with context() is a new
    // error and has none.
    IoKind kind() const { return kind_; }
    bool is_io(IoKind kind) const { return kind_ == kind; }

    // A new error whose message is `outer` and whose first cause is this error.
    Error context(std::string outer) const&;
    Error context(std::string outer) &&;

    // "{}": the message alone.
    const std::string& display() const { return message_; }
    // "{:#}": the message and every cause, joined by ": ".
    std::string display_chain() const;

    bool operator==(const Error&) const = default;

private:
    std::string message_;
    std::vector<std::string> causes_;
    IoKind kind_ = IoKind::none;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) {
    return std::unexpected<Error>(std::move(error));
}

// Adds context to the error of a failed result; passes success through.
template <class T>
Result<T> with_context(Result<T> result, std::string outer) {
    if (!result) return std::unexpected<Error>(std::move(result).error().context(std::move(outer)));
    return result;
}

}  // namespace vove

// Unwraps a Result inside a function that itself returns a Result, returning
// the error unchanged on failure. (GCC statement expression.)
#define VOVE_TRY(expr)                                                   \
    ({                                                                   \
        auto&& vove_try_result_ = (expr);                                \
        if (!vove_try_result_)                                           \
            return std::unexpected<::vove::Error>(                       \
                std::move(vove_try_result_).error());                    \
        std::move(*vove_try_result_);                                    \
    })

// Same for a Status (no value).
#define VOVE_CHECK(expr)                                                 \
    do {                                                                 \
        auto&& vove_check_result_ = (expr);                              \
        if (!vove_check_result_)                                         \
            return std::unexpected<::vove::Error>(                       \
                std::move(vove_check_result_).error());                  \
    } while (0)
