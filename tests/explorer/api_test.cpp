#include "config/config.h"
#include "explorer/api.h"
#include "ledger/loaded_chain.h"

#include <gtest/gtest.h>

#include "explorer/http.h"
#include "ledger/encoding.h"
#include "support/chains.h"
#include "support/regtest.h"
#include "support/synthetic_chain.h"

namespace vove {
namespace {

using nlohmann::json;

struct Answer {
    int status = 0;
    std::string body;
};

Answer split(const std::string& response) {
    Answer a;
    a.status = std::stoi(response.substr(9, 3));
    a.body = response.substr(response.find("\r\n\r\n") + 4);
    return a;
}

class ApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        config_ = testing::regtest_config(testing::fresh_dir("explorer-api"));
        auto sc = SyntheticChain::start(config_);
        ASSERT_TRUE(sc);
        for (int i = 0; i < 12; ++i) ASSERT_TRUE(sc->add_block());
        chain_ = std::make_shared<ExplorerChain>(std::make_shared<LoadedChain>(testing::loaded(sc->state(), config_)), config_);
        sources_.chain = [this]() -> Result<std::shared_ptr<const ExplorerChain>> {
            ++loads_;
            if (broken_) return fail(Error("chain file damaged", {"line 1"}));
            return chain_;
        };
        sources_.peers = [] { return std::optional<PeerCounts>(PeerCounts{3, 1}); };
    }
    Answer ask(const std::string& request) { return split(answer_request(config_, request, sources_)); }
    json ask_json(const std::string& request) {
        const Answer a = ask(request);
        EXPECT_EQ(a.status, 200) << request << " " << a.body;
        const json value = json::parse(a.body);
        // The system's JSON convention: keys in byte order, two-space indent.
        EXPECT_EQ(render_json(value), a.body) << request;
        return value;
    }

    Config config_;
    std::shared_ptr<const ExplorerChain> chain_;
    ExplorerSources sources_;
    bool broken_ = false;
    int loads_ = 0;
};

TEST_F(ApiTest, MethodsAndRoutes) {
    JsonWriter index_body(JsonStyle::pretty);
    explorer_index(index_body, config_);
    const std::string index(index_body.view());
    struct Case {
        std::string request;
        int status;
        std::string body;  // exact, or empty to skip
    };
    const Case cases[] = {
        {"GET", 200, index},
        {" GET  /api/v1\tHTTP/1.1\r\n", 200, index},
        {"GET // HTTP/1.1", 200, index},
        {"GET /api/ HTTP/1.1", 200, index},
        {"GET /api/v1/ HTTP/1.1", 200, index},
        {"GET /API/v1 HTTP/1.1", 400, "{\n  \"error\": \"unknown explorer endpoint\"\n}"},
        {"GET /api/v1/tx/ HTTP/1.1", 400, "{\n  \"error\": \"unknown explorer endpoint\"\n}"},
        {"GET /api/v1/bl", 400, "{\n  \"error\": \"unknown explorer endpoint\"\n}"},
        {"GET /api/v1%2Fblocks", 400, "{\n  \"error\": \"unknown explorer endpoint\"\n}"},
        {"get / HTTP/1.1", 405, "{\n  \"error\": \"method_not_allowed\"\n}"},
        {"HEAD / HTTP/1.1", 405, "{\n  \"error\": \"method_not_allowed\"\n}"},
        {"DELETE /api/v1/blocks HTTP/1.1", 405, "{\n  \"error\": \"method_not_allowed\"\n}"},
        {"", 405, ""},
        {"OPTIONS /anything", 204, "{}"},
        {"GET /api/v1/block/13", 400, "{\n  \"error\": \"block not found\"\n}"},
        {"GET /api/v1/block/%2B012", 200, ""},
        {"GET /api/v1/block/12/x", 400, "{\n  \"error\": \"block not found\"\n}"},
        {"GET /api/v1/block/1%202", 400, "{\n  \"error\": \"block not found\"\n}"},
        // "+" is a space in a path remainder as in a query, and a block id
        // is not trimmed.
        {"GET /api/v1/block/+12", 400, "{\n  \"error\": \"block not found\"\n}"},
        {"GET /api/v1/tx/%zz", 400, "{\n  \"error\": \"transaction not found\"\n}"},
        {"GET /api/v1/address/%00", 400, ""},
        {"GET /api/v1/address/%C0%AF", 400, ""},
        {"GET /api/v1/search?q=%FF", 200, "{\n  \"query\": \"\xef\xbf\xbd\",\n  \"type\": \"not_found\"\n}"},
        {"GET /api/v1/search?q=+", 400, "{\n  \"error\": \"empty search query\"\n}"},
        {"GET /api/v1/search", 400, "{\n  \"error\": \"empty search query\"\n}"},
    };
    for (const auto& c : cases) {
        const Answer a = ask(c.request);
        EXPECT_EQ(a.status, c.status) << c.request;
        if (!c.body.empty()) {
            EXPECT_EQ(a.body, c.body) << c.request;
        }
    }
}

TEST_F(ApiTest, PlusInANameIsASpaceThatTheNameTrims) {
    const Answer plain = ask("GET /api/v1/zns/alice");
    ASSERT_EQ(plain.status, 200) << plain.body;
    for (const std::string path : {"/api/v1/zns/+alice", "/api/v1/zns/alice+", "/api/v1/resolve/+alice"}) {
        const Answer a = ask("GET " + path + " HTTP/1.1");
        EXPECT_EQ(a.status, 200) << path << " " << a.body;
        EXPECT_EQ(a.body, plain.body) << path;
    }
}

TEST_F(ApiTest, ViewsThroughTheRoutes) {
    const json blocks = ask_json("GET /api/v1/blocks?limit=3&offset=%2B4 HTTP/1.1");
    EXPECT_EQ(blocks["total"], 13);
    EXPECT_EQ(blocks["blocks"][0]["height"], 8);
    EXPECT_EQ(blocks["blocks"][2]["height"], 6);
    const json empty = ask_json("GET /api/v1/blocks?limit=+2&offset=13");
    EXPECT_EQ(empty["limit"], 25);
    EXPECT_EQ(empty["blocks"], json::array());
    const json block = ask_json("GET /api/v1/block/%2B012");
    EXPECT_TRUE(block["next"].is_null());
    EXPECT_EQ(block["confirmations"], 1);
    const json search = ask_json("GET /api/v1/search?q=%20%2012%20");
    EXPECT_EQ(search["type"], "block");
    EXPECT_EQ(search["height"], 12);
    const json health = ask_json("GET /health/");
    EXPECT_EQ(health["height"], 12);
    EXPECT_TRUE(health["ok"].get<bool>());
    EXPECT_EQ(ask_json("GET /api/v1/summary")["peer_snapshot"]["known_peers"], 3);
    EXPECT_EQ(ask_json("GET /api/v1/mempool")["count"], 0);
    EXPECT_EQ(ask_json("GET /")["endpoints"].size(), 12u);
    EXPECT_EQ(ask_json("GET /api/v1/pools")["total"], 0);
    EXPECT_EQ(ask_json("GET /api/v1/zns?limit=1")["limit"], 1);
}

TEST_F(ApiTest, BrokenChainFailsEveryGetButNotOptionsOrRefusals) {
    broken_ = true;
    for (const char* request : {"GET / HTTP/1.1", "GET /health", "GET /nowhere"}) {
        const Answer a = ask(request);
        EXPECT_EQ(a.status, 400);
        EXPECT_EQ(a.body, "{\n  \"error\": \"chain file damaged\"\n}");
    }
    loads_ = 0;
    EXPECT_EQ(ask("OPTIONS /x").status, 204);
    EXPECT_EQ(ask("POST /x HTTP/1.1\r\n\r\nbody").status, 405);
    EXPECT_EQ(loads_, 0);
}

}  // namespace
}  // namespace vove
