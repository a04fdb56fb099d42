#include "core/cbor.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

namespace quorlet {
namespace {

void append_big_endian(Bytes& out, std::uint64_t value, int byte_count) {
    for (int shift = 8 * (byte_count - 1); shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// Writes one value tree. Map entries are put in canonical order through one
// scratch list shared by all levels: each map uses the slots above its parent's.
class CanonicalEncoder {
public:
    explicit CanonicalEncoder(Bytes& out) : out_(out) {}

    bool encode(const StructuredValue& value) {
        using Kind = StructuredValue::Kind;
        switch (value.kind()) {
            case Kind::null: out_.push_back(0xF6); return true;
            case Kind::boolean: out_.push_back(*value.as_bool() ? 0xF5 : 0xF4); return true;
            case Kind::unsigned_integer:
                append_cbor_head(out_, CborMajor::unsigned_integer, *value.as_unsigned());
                return true;
            case Kind::signed_integer: {
                const std::int64_t n = *value.as_signed();
                if (n >= 0) {
                    append_cbor_head(out_, CborMajor::unsigned_integer, static_cast<std::uint64_t>(n));
                } else {
                    // -1 - n, computed without overflow for the most negative n.
                    append_cbor_head(out_, CborMajor::negative_integer, ~static_cast<std::uint64_t>(n));
                }
                return true;
            }
            case Kind::floating: {
                const double x = *value.as_float();
                if (!std::isfinite(x)) return false;
                out_.push_back(0xFB);
                // Both zeros encode as positive zero.
                append_big_endian(out_, x == 0.0 ? 0 : std::bit_cast<std::uint64_t>(x), 8);
                return true;
            }
            case Kind::text: {
                const std::string& text = *value.as_text();
                append_cbor_head(out_, CborMajor::text_string, text.size());
                out_.insert(out_.end(), text.begin(), text.end());
                return true;
            }
            case Kind::bytes: {
                const Bytes& bytes = *value.as_bytes();
                append_cbor_head(out_, CborMajor::byte_string, bytes.size());
                out_.insert(out_.end(), bytes.begin(), bytes.end());
                return true;
            }
            case Kind::array: {
                const StructuredArray& items = *value.as_array();
                append_cbor_head(out_, CborMajor::array, items.size());
                for (const StructuredValue& item : items) {
                    if (!encode(item)) return false;
                }
                return true;
            }
            case Kind::map: return encode_map(*value.as_map());
        }
        return false;
    }

private:
    bool encode_map(const StructuredMap& map) {
        append_cbor_head(out_, CborMajor::map, map.size());
        // The map is in key-byte order; a stable sort by length gives length,
        // then bytes: the order of the encoded keys.
        const std::size_t base = order_.size();
        for (const auto& entry : map) order_.push_back(&entry);
        std::stable_sort(order_.begin() + static_cast<std::ptrdiff_t>(base), order_.end(),
                         [](const StructuredMap::Entry* a, const StructuredMap::Entry* b) {
                             return a->first.size() < b->first.size();
                         });
        bool encoded = true;
        for (std::size_t i = base; i < base + map.size() && encoded; ++i) {
            const StructuredMap::Entry& entry = *order_[i];
            append_cbor_head(out_, CborMajor::text_string, entry.first.size());
            out_.insert(out_.end(), entry.first.begin(), entry.first.end());
            encoded = encode(entry.second);
        }
        order_.resize(base);
        return encoded;
    }

    Bytes& out_;
    std::vector<const StructuredMap::Entry*> order_;
};

}  // namespace

void append_cbor_head(Bytes& out, CborMajor major, std::uint64_t argument) {
    const auto type = static_cast<std::uint8_t>(static_cast<std::uint8_t>(major) << 5);
    if (argument < 24) {
        out.push_back(static_cast<std::uint8_t>(type | argument));
    } else if (argument <= 0xFF) {
        out.push_back(type | 24);
        append_big_endian(out, argument, 1);
    } else if (argument <= 0xFFFF) {
        out.push_back(type | 25);
        append_big_endian(out, argument, 2);
    } else if (argument <= 0xFFFFFFFF) {
        out.push_back(type | 26);
        append_big_endian(out, argument, 4);
    } else {
        out.push_back(type | 27);
        append_big_endian(out, argument, 8);
    }
}

Result<void> append_canonical_bytes(Bytes& out, const StructuredValue& value) {
    const std::size_t start = out.size();
    CanonicalEncoder encoder(out);
    if (!encoder.encode(value)) {
        out.resize(start);
        return fail(std::string(non_finite_float_message));
    }
    return {};
}

Result<Bytes> canonical_bytes(const StructuredValue& value) {
    Bytes bytes;
    if (auto encoded = append_canonical_bytes(bytes, value); !encoded) {
        return std::unexpected(std::move(encoded.error()));
    }
    return bytes;
}

Result<Bytes> canonical_bytes(const TypedStructuredValue& value) {
    if (auto checked = check_schema_id_not_blank("typed structured value", value.schema.id); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    return canonical_bytes(value.value);
}

}  // namespace quorlet
