// The explorer's whole answer to received bytes (`answer_request`: the
// request line, the routes, the views) over a small chain that holds every
// feature the views show: a pool with shares and a pool block, a name, YOV
// bought, library and governance records, and a payment waiting in the
// mempool. The answer's status is one the explorer uses, its Content-Length
// is its body's, the body is JSON and an error body names its error, and the
// same bytes answer the same. What a body says holds to the chain served,
// by the harness's own reading of it (explorer_truth.h): a block's height,
// hash, neighbours and transactions, a transaction's place and outputs, an
// address's totals and coins. `complete_get_head`, which tells the server
// that a request is whole, stays true as more bytes come and agrees with
// the request line's method. The edit of an input writes a request line of
// a route with an id of the chain's (a block, a transaction, an address, the
// pool, a name) and paging.

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "asset_rule_blocks.h"
#include "driver.h"
#include "fixture_chain.h"
#include "pool_rule_blocks.h"
#include "rule_block_maker.h"
#include "explorer_truth.h"
#include "explorer/api.h"
#include "explorer/chain_index.h"
#include "explorer/http.h"
#include "extensions/zns_name.h"
#include "ledger/address.h"
#include "ledger/encoding.h"
#include "ledger/feature_hooks.h"
#include "ledger/hash.h"
#include "ledger/tx_checks.h"
#include "lib/features.h"
#include "regtest_config.h"
#include "util/text.h"

namespace vove::fuzz {

namespace {

struct Fixture {
    Config config;
    std::shared_ptr<const ExplorerChain> chain;
    ChainTruth truth;
    ExplorerSources sources;
    // Texts the edit puts after a route: the chain's ids and names.
    std::vector<std::string> ids;
};

Config explorer_config() {
    Config config = shipped_regtest_config();
    config.p2p.enabled = false;
    config.consensus.coinbase_maturity = 1;
    // A pool priced below one coinbase, so one coin pays for it.
    config.pools.base_create_atoms = config.consensus.initial_subsidy_atoms / 5;
    return config;
}

// A chain built by the harness (fixture_chain.h): a pool created, a share
// of the fixture key in it and the pool's block paying the manager its
// commission and the key the rest, then a block of a name, a YOV purchase
// and a library post with a governance vote, and one payment waiting.
Fixture make_fixture() {
    Fixture f;
    f.config = explorer_config();
    const Config& config = f.config;
    const ChainRules rules = chain_rules_of(config);
    FixtureChain chain(config);
    for (int i = 0; i < 8; ++i) chain.add_block();
    const auto coinbase = [&](std::uint32_t height) { return chain.coinbase_coin(height); };
    const std::string me = format_address(chain.own_address());

    Hash32 pool_id{};
    {
        std::vector<std::uint32_t> mature;
        for (std::uint32_t h = 1; h < chain.next_height() - 1; ++h) mature.push_back(h);
        const RuleBlockSource source{config, rules, chain.state(), mature, chain.next_height() - 1, {}};
        const RuleBlockMaker maker(source);
        const PoolRuleMaker pools(maker, source);
        check(pools.affordable(0), "the explorer fixture cannot pay for a pool");
        const Transaction create = pools.create(0);
        pool_id = judge::txid(create);
        chain.add_block({create});
        const std::uint32_t created = chain.next_height() - 1;
        chain.add_block({pools.share(pool_id, chain.state().blocks[created], created)});
        // One miner in the window: the manager's commission (1%, rounded
        // down), the rest to the key.
        const std::uint32_t h = chain.next_height();
        const std::uint64_t reward = oracle_subsidy(rules, h);
        const std::uint64_t commission = reward * 100 / 10'000;
        Transaction cb = chain.coinbase(h, reward - commission, PoolRuleMaker::pool_block_tag(pool_id));
        cb.outputs.insert(cb.outputs.begin(), TxOut{commission, judge::pay_to_key_hash(stranger_key_hash())});
        chain.push(chain.make_block_with_coinbase(std::move(cb), {}));
    }
    const std::uint32_t first = chain.next_height();
    for (int i = 0; i < 5; ++i) chain.add_block();

    std::vector<Transaction> txs;
    const auto zns_protocol = parse_address(config.zns.protocol_address);
    const std::string name = "fuzz.zav";
    const auto price = zns_price(config.zns, name);
    check(zns_protocol && price, "the explorer fixture's name settings do not read");
    const TxOut zns_marker = marker_output(cat("ZNS1|", name, "|", me), 1);
    txs.push_back(chain.pay(coinbase(first), *zns_protocol, {*price / 2}, *price - *price / 2 + 1000,
                            std::span(&zns_marker, 1)));
    const auto yov_protocol = parse_address(config.yov.protocol_address);
    check(yov_protocol.has_value(), "the explorer fixture's YOV settings do not read");
    const asset_rules::SalePrice sale = asset_rules::sale_price(config, 0, 1);
    const TxOut buy_marker = marker_output(cat("YOVSWAP1|sale-buy|v1|", me, "|0|", asset_rules::kYovUnits, "|",
                                               sale.price, "|", sale.half),
                                           config.yov_swap.marker_output_atoms);
    txs.push_back(chain.pay(coinbase(first + 1), *yov_protocol, {sale.price + sale.half}, sale.half,
                            std::span(&buy_marker, 1)));
    const TxOut post_marker = marker_output(
        cat("LIB1|post|v1|", me, "|", record_hex("title"), "|", record_hex("news"), "|0|1|", record_hex("a post")), 1);
    txs.push_back(chain.pay(coinbase(first + 2), chain.own_script(), {}, 20'000, std::span(&post_marker, 1)));
    const TxOut vote_marker = marker_output(cat("VGOV1|vote|", me, "|proposal|p1|yes|1|0|", first + 20), 1);
    txs.push_back(chain.pay(coinbase(first + 3), chain.own_script(), {}, 20'000, std::span(&vote_marker, 1)));
    chain.add_block(txs);
    Hash20 payee_hash{};
    payee_hash.fill(0x42);
    const Address payee{config.network.address_prefix, payee_hash};
    const Transaction waiting = chain.pay(coinbase(first + 4), payee, {1'000'000}, 1000);
    chain.state().mempool.push_back(waiting);

    f.truth = ChainTruth(chain.state(), config);
    auto loaded = fold_chain(chain.state(), feature_hooks(), config);
    if (!loaded) give_up("the explorer fixture: " + loaded.error().display_chain());
    f.chain = std::make_shared<const ExplorerChain>(std::make_shared<const LoadedChain>(std::move(*loaded)), config);
    const auto held = f.chain;
    f.sources.chain = [held]() -> Result<std::shared_ptr<const ExplorerChain>> { return held; };
    f.sources.peers = [] { return std::optional<PeerCounts>(PeerCounts{3, 1}); };

    const auto& blocks = f.chain->blocks();
    const auto id_of = [](const Transaction& tx) { return judge::hex_of(judge::txid(tx)); };
    for (const std::uint32_t h : {0u, 1u, 10u, static_cast<std::uint32_t>(blocks.size() - 1)}) {
        f.ids.push_back(fixture_hash_hex(blocks[h]));
        f.ids.push_back(std::to_string(h));
    }
    for (const Transaction& tx : blocks.back().transactions) f.ids.push_back(id_of(tx));
    for (const Block& b : blocks)
        for (const Transaction& tx : b.transactions)
            if (oracle_share_form(tx)) {
                f.ids.push_back(id_of(tx));
                break;
            }
    f.ids.push_back(id_of(waiting));
    f.ids.push_back(id_of(blocks[1].transactions[0]));
    f.ids.push_back(me);
    f.ids.push_back(format_address(payee));
    f.ids.push_back(config.zns.protocol_address);
    f.ids.push_back(name);
    f.ids.push_back("FUZZ.zav");
    return f;
}

const Fixture& fixture() {
    static const Fixture f = [] {
        return make_fixture();
    }();
    return f;
}

struct Response {
    int status = 0;
    std::string_view head;
    std::string_view body;
};

Response split_response(std::string_view bytes) {
    Response r;
    const auto end = bytes.find("\r\n\r\n");
    check(end != std::string_view::npos, "a response without the end of its head");
    r.head = bytes.substr(0, end + 2);
    r.body = bytes.substr(end + 4);
    check(r.head.starts_with("HTTP/1.1 ") && r.head.size() > 12, "a response without its status line");
    r.status = std::atoi(std::string(r.head.substr(9, 3)).c_str());
    return r;
}

std::optional<std::size_t> content_length(std::string_view head) {
    constexpr std::string_view kKey = "\r\nContent-Length: ";
    const auto at = head.find(kKey);
    if (at == std::string_view::npos) return std::nullopt;
    const auto value = head.substr(at + kKey.size());
    return static_cast<std::size_t>(std::strtoull(std::string(value.substr(0, value.find('\r'))).c_str(), nullptr, 10));
}

}  // namespace

void run_one(std::string_view input) {
    const Fixture& f = fixture();
    const std::string answer = answer_request(f.config, input, f.sources);
    const Response r = split_response(answer);
    check(r.status == 200 || r.status == 204 || r.status == 400 || r.status == 405,
          "a status the explorer does not use");
    check(content_length(r.head) == r.body.size(), "Content-Length is not the body's");
    const auto body = nlohmann::json::parse(r.body, nullptr, false);
    check(!body.is_discarded(), "a body that is not JSON");
    if (r.status >= 400) {
        check(body.is_object() && body.contains("error") && body["error"].is_string() &&
                  !body["error"].get<std::string>().empty(),
              "an error body that names no error");
    } else {
        accepted();
        check_body(f.truth, input, body);
    }
    check(answer_request(f.config, input, f.sources) == answer, "the same request answers differently");

    if (complete_get_head(input)) {
        check(parse_http_request(input).method == "GET", "a whole GET head whose method is not GET");
        check(complete_get_head(std::string(input) + "X"), "a whole head is not whole with a byte more");
    }
}

bool custom_mutate(std::string& input, std::uint64_t random) {
    const Fixture& f = fixture();
    std::mt19937_64 rng(random);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    static constexpr std::array<const char*, 14> kRoutes{
        "/api/v1/block/", "/api/v1/tx/",  "/api/v1/address/", "/api/v1/search?q=", "/api/v1/pool/",
        "/api/v1/zns/",   "/api/v1/resolve/", "/api/v1/blocks", "/api/v1/summary", "/api/v1/mempool",
        "/api/v1/pools",  "/api/v1/zns", "/health", "/api/v1"};
    static constexpr std::array<const char*, 6> kPaging{"", "limit=1", "offset=1", "limit=100&offset=2",
                                                         "limit=0", "offset=18446744073709551615"};
    std::string target = kRoutes[pick(kRoutes.size())];
    if (target.ends_with('/') || target.ends_with('=')) {
        std::string id = f.ids[pick(f.ids.size())];
        // An id cut, with a space around it, or in capitals now and then.
        switch (pick(6)) {
            case 0: id = id.substr(0, pick(id.size() + 1)); break;
            case 1: id = "%20" + id + "+"; break;
            case 2: id = to_ascii_upper(id); break;
            default: break;
        }
        target += id;
    }
    const std::string paging = kPaging[pick(kPaging.size())];
    if (!paging.empty()) target += (target.find('?') == std::string::npos ? "?" : "&") + paging;
    // Keep what the input had after its request line: headers, a body.
    const auto nl = input.find('\n');
    const std::string rest = nl == std::string::npos ? "\r\n\r\n" : input.substr(nl + 1);
    input = (pick(8) == 0 ? "HEAD " : "GET ") + target + " HTTP/1.1\r\n" + rest;
    return true;
}

}  // namespace vove::fuzz
