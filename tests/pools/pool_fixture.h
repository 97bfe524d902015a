#pragma once
// What the pool tests share: the regtest configuration, a few keys with
// their addresses, and record texts written as the pool commands write them.

#include <string>
#include <string_view>

#include "config/config.h"
#include "ledger/address.h"
#include "ledger/encoding.h"
#include "ledger/hash.h"
#include "ledger/signature.h"
#include "support/regtest.h"
#include "util/text.h"

namespace vove::testing {

inline Config pool_config() { return regtest_config(fresh_dir("pools")); }

struct TestKey {
    SecretKey secret;
    CompressedPublicKey pub{};
    Address address;
    std::string text;  // canonical address text
};

inline TestKey test_key(std::uint8_t seed, std::string_view prefix = "rzav") {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(seed);
    TestKey k;
    k.secret = *secret_key_from_bytes(bytes);
    k.pub = derive_compressed_public_key(k.secret);
    k.address = Address{std::string(prefix), hash160(k.pub)};
    k.text = format_address(k.address);
    return k;
}

inline std::string hex_of(std::string_view text) {
    return encode_hex({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline TxOut marker_out(std::string_view record, std::uint64_t value = 1) {
    return TxOut{value, bytes_of(record)};
}

}  // namespace vove::testing
