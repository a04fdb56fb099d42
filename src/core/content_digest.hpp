// ContentDigest: content identified by its SHA-256, shown as "sha256:" and 64
// lowercase hexadecimal digits; JSON {"algorithm":"sha256","value":[32 integers]}.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "core/error.hpp"

namespace quorlet {

class JsonValue;
class JsonWriter;

// A closed set with one member.
enum class DigestAlgorithm : std::uint8_t { sha256 };
inline constexpr std::array<std::string_view, 1> digest_algorithm_names = {"sha256"};

struct ContentDigest {
    DigestAlgorithm algorithm = DigestAlgorithm::sha256;
    Hash32 value{};

    static ContentDigest sha256(const Hash32& hash) { return ContentDigest{DigestAlgorithm::sha256, hash}; }

    friend bool operator==(const ContentDigest&, const ContentDigest&) = default;
};

// "sha256:" followed by the 32 bytes as 64 lowercase hexadecimal digits.
std::string to_string(const ContentDigest& digest);

void write_json(JsonWriter& out, DigestAlgorithm algorithm);
void write_json(JsonWriter& out, const ContentDigest& digest);
Result<void> read_json(const JsonValue& json, DigestAlgorithm& out);
Result<void> read_json(const JsonValue& json, ContentDigest& out);

}  // namespace quorlet
