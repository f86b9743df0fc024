#pragma once
// The hashes and encodings that request signing needs, on OpenSSL.

#include <cstdint>
#include <string>

namespace Vandrel {
namespace Support {
namespace Crypto {

/// SHA-256 of the bytes, as 32 raw bytes.
std::string sha256(const std::string& data);
/// HMAC-SHA-256 of data under key, as 32 raw bytes.
std::string hmacSha256(const std::string& key, const std::string& data);
/// Lower-case hexadecimal of raw bytes.
std::string hex(const std::string& raw);
std::string base64Encode(const std::string& raw);
/// Standard base64 (padding and surrounding white space allowed); false for anything else.
bool base64Decode(const std::string& text, std::string& raw);

}  // namespace Crypto
}  // namespace Support
}  // namespace Vandrel
