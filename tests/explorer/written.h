#pragma once
// A view's body as a JSON value for the tests to inspect, after holding the
// text to the system's JSON convention: it must be exactly what rendering
// its own value gives (keys in byte order, two-space indent), so a member
// written out of order fails here whatever the test looks at.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "explorer/http.h"
#include "util/error.h"
#include "util/json_writer.h"

namespace vove::testing {

inline nlohmann::json parsed_body(const JsonWriter& w) {
    const nlohmann::json value = nlohmann::json::parse(w.view());
    EXPECT_EQ(render_json(value), w.view());
    return value;
}

template <class... P, class... A>
nlohmann::json written(void (*view)(JsonWriter&, P...), A&&... args) {
    JsonWriter w(JsonStyle::pretty);
    view(w, std::forward<A>(args)...);
    return parsed_body(w);
}

// A view that may fail writes nothing when it does.
template <class... P, class... A>
Result<nlohmann::json> written(Status (*view)(JsonWriter&, P...), A&&... args) {
    JsonWriter w(JsonStyle::pretty);
    if (Status s = view(w, std::forward<A>(args)...); !s) {
        EXPECT_EQ(w.size(), 0u) << w.view();
        return std::unexpected(s.error());
    }
    return parsed_body(w);
}

}  // namespace vove::testing
