/*
 * Computes SHA-256 and HMAC-SHA-256 with OpenSSL and turns bytes into hexadecimal or base64 text
 * and back. The hashes return raw bytes, so a caller that needs text passes them on to one of the
 * encoders. A hash that cannot be computed throws, while base64 text that cannot be decoded is
 * reported by a false return.
 */
#include "Crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <vandrel/common/Exception.h>

namespace Vandrel {
namespace Support {
namespace Crypto {

std::string sha256(const std::string& data) {
  // Room for the longest digest OpenSSL has; n then says how much was written, 32 bytes here.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!EVP_Digest(data.data(), data.size(), out, &n, EVP_sha256(), nullptr))
    throw Exception("SHA-256 is not available.");
  return std::string(reinterpret_cast<const char*>(out), n);
}

std::string hmacSha256(const std::string& key, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
            data.size(), out, &n))
    throw Exception("HMAC-SHA-256 is not available.");
  return std::string(reinterpret_cast<const char*>(out), n);
}

std::string hex(const std::string& raw) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(raw.size() * 2);
  // Unsigned, so that a byte of 128 or more does not become a negative index. 0xAF gives "af", the
  // high half first.
  for (unsigned char c : raw) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string base64Encode(const std::string& raw) {
  // Four characters for every three bytes begun, and one for the zero that EVP_EncodeBlock
  // appends. Four bytes need 4 * 2 + 1 = 9, and the resize then cuts the result to 8.
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

bool base64Decode(const std::string& text, std::string& raw) {
  std::string clean;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') clean += c;
  // Counted after the white space is gone; text with its padding left off is refused here.
  if (clean.size() % 4 != 0) return false;
  size_t pad = 0;
  while (pad < 2 && pad < clean.size() && clean[clean.size() - 1 - pad] == '=') ++pad;
  // Up to two closing = signs are exempt, so one anywhere else, as in "a=bc", is refused.
  for (size_t i = 0; i < clean.size() - pad; ++i) {
    const char c = clean[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'))
      return false;
  }
  raw.assign(clean.size() / 4 * 3 + 1, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                                reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (n < 0) return false;
  // "TQ==" decodes to 3 counted bytes, less 2 for the padding, which leaves 1.
  raw.resize(static_cast<size_t>(n) - pad);  // EVP_DecodeBlock counts the padding as zero bytes
  return true;
}

}  // namespace Crypto
}  // namespace Support
}  // namespace Vandrel
