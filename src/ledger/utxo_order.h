#pragma once
// The stored order of UTXO entries: the text "<txid hex>:<vout decimal>"
// compared byte by byte. Lowercase hex keeps the byte order of the txid, so
// the key holds the raw txid and the vout's decimal digits, formatted once.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ledger/records.h"

namespace vove {

struct UtxoSortKey {
    Hash32 txid{};
    char vout[10]{};
    std::uint8_t vout_len = 0;

    UtxoSortKey() = default;
    explicit UtxoSortKey(const OutPoint& o) : txid(o.txid) {
        char rev[10];
        std::uint8_t n = 0;
        std::uint32_t v = o.vout;
        do {
            rev[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        for (std::uint8_t i = 0; i < n; ++i) vout[i] = rev[n - 1 - i];
        vout_len = n;
    }

    friend bool operator<(const UtxoSortKey& a, const UtxoSortKey& b) {
        if (const int c = std::memcmp(a.txid.data(), b.txid.data(), 32); c != 0) return c < 0;
        // The texts agree up to the colon; a shorter vout text that is a
        // prefix of the other sorts first.
        const std::size_t n = std::min(a.vout_len, b.vout_len);
        if (const int c = std::memcmp(a.vout, b.vout, n); c != 0) return c < 0;
        return a.vout_len < b.vout_len;
    }
};

}  // namespace vove
