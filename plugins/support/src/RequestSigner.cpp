/*
 * Builds the HTTP header lines that authenticate a GET request to S3 with AWS Signature Version 4,
 * or to Azure storage with a shared key. Both sign methods split the URL, decode its query items,
 * put them in a fixed order and format the given time in UTC. From these they assemble the text
 * the service will rebuild on its side, and the HMAC-SHA256 of that text becomes the signature.
 * The signed date is also sent as a header, so the caller has to send the returned lines
 * unchanged. The time is an argument, so equal input gives equal lines.
 */
#include <vandrel/support/RequestSigner.h>

#include <algorithm>
#include <ctime>
#include <utility>

#include <vandrel/common/Exception.h>

#include "Crypto.h"
#include "PercentCoding.h"

namespace Vandrel {
namespace Support {

namespace {

// The parts of an absolute URL a signature covers.
struct Parts {
  std::string host;  // with the port when the URL gives one
  std::string path;  // "/" when empty
  std::string query;
};

Parts split(const std::string& url) {
  Parts p;
  size_t at = url.find("://");
  at = at == std::string::npos ? 0 : at + 3;
  const size_t pathAt = std::min(url.find_first_of("/?", at), url.size());
  p.host = url.substr(at, pathAt - at);
  const size_t queryAt = std::min(url.find('?', pathAt), url.size());
  p.path = url.substr(pathAt, queryAt - pathAt);
  if (p.path.empty()) p.path = "/";
  if (queryAt < url.size()) p.query = url.substr(queryAt + 1);
  return p;
}

// Items keep the URL's order and their duplicates, and empty ones as in a&&b are dropped. Only the
// first equals sign splits: a=1&b&c=x=y gives (a, 1), (b, empty) and (c, x=y).
std::vector<std::pair<std::string, std::string>> queryItems(const std::string& query) {
  std::vector<std::pair<std::string, std::string>> items;
  size_t from = 0;
  while (from < query.size()) {
    size_t end = query.find('&', from);
    if (end == std::string::npos) end = query.size();
    const std::string item = query.substr(from, end - from);
    if (!item.empty()) {
      const size_t eq = item.find('=');
      items.emplace_back(percentDecode(item.substr(0, eq)),
                         eq == std::string::npos ? std::string() : percentDecode(item.substr(eq + 1)));
    }
    from = end + 1;
  }
  return items;
}

std::tm utc(int64_t now) {
  const std::time_t t = static_cast<std::time_t>(now);
  std::tm tm{};
  // gmtime_r fills the caller's struct, where gmtime would share a static one between threads.
  gmtime_r(&t, &tm);
  return tm;
}

std::string format(int64_t now, const char* pattern) {
  const std::tm tm = utc(now);
  char text[64];
  // strftime returns 0 when the text does not fit, which would give an empty string. The two
  // patterns used here need 16 and 29 characters for a four-digit year.
  const size_t n = std::strftime(text, sizeof text, pattern, &tm);
  return std::string(text, n);
}

}  // namespace

RequestSigner::~RequestSigner() = default;

AwsSigner::AwsSigner(AwsKeys keys_, std::string region_, std::string service_, bool requesterPays_)
    : keys(std::move(keys_)), region(std::move(region_)), service(std::move(service_)), requesterPays(requesterPays_) {}

// The arguments are used as they stand: the query must already be encoded and sorted, and the
// header names must be lower case.
std::string AwsSigner::authorization(const std::string& method, const std::string& canonicalUri,
                                     const std::string& canonicalQuery,
                                     const std::map<std::string, std::string>& headers, const std::string& payloadHash,
                                     const std::string& amzDate, const std::string& region, const std::string& service,
                                     const AwsKeys& keys) {
  std::string canonicalHeaders, signedHeaders;
  // The map iterates in name order, the order the canonical form needs, and both strings are built
  // in one pass so that they list the same headers.
  for (const auto& h : headers) {
    canonicalHeaders += h.first + ":" + h.second + "\n";
    signedHeaders += (signedHeaders.empty() ? "" : ";") + h.first;
  }
  // canonicalHeaders already ends in a newline, so the one added after it makes the blank line
  // that closes the header block.
  const std::string request = method + "\n" + canonicalUri + "\n" + canonicalQuery + "\n" + canonicalHeaders + "\n" +
                              signedHeaders + "\n" + payloadHash;
  const std::string day = amzDate.substr(0, 8);
  const std::string scope = day + "/" + region + "/" + service + "/aws4_request";
  const std::string toSign =
      "AWS4-HMAC-SHA256\n" + amzDate + "\n" + scope + "\n" + Crypto::hex(Crypto::sha256(request));
  // Each digest is the key of the next step, which ties the final key to the day, region and
  // service. The order has to match the scope string.
  std::string key = Crypto::hmacSha256("AWS4" + keys.secretAccessKey, day);
  key = Crypto::hmacSha256(key, region);
  key = Crypto::hmacSha256(key, service);
  key = Crypto::hmacSha256(key, "aws4_request");
  return "AWS4-HMAC-SHA256 Credential=" + keys.accessKeyId + "/" + scope + ", SignedHeaders=" + signedHeaders +
         ", Signature=" + Crypto::hex(Crypto::hmacSha256(key, toSign));
}

std::vector<std::string> AwsSigner::sign(const std::string& url, const std::string& range, int64_t now) const {
  (void)range;  // S3 does not ask for the range to be signed
  const Parts p = split(url);
  auto items = queryItems(p.query);
  // Encoding starts from decoded text, so an escape already in the URL is not escaped twice, as
  // %20 turning into %2520.
  for (auto& item : items) item = {percentEncode(item.first, false), percentEncode(item.second, false)};
  // The sort comes after the encoding because the canonical order is that of the encoded text.
  // Items of equal name are ordered by value.
  std::sort(items.begin(), items.end());
  std::string query;
  for (const auto& item : items) query += (query.empty() ? "" : "&") + item.first + "=" + item.second;

  // A GET has no body, so its payload hash is a constant and is computed once.
  static const std::string emptyHash = Crypto::hex(Crypto::sha256(""));
  const std::string amzDate = format(now, "%Y%m%dT%H%M%SZ");
  std::map<std::string, std::string> headers = {
      {"host", p.host}, {"x-amz-content-sha256", emptyHash}, {"x-amz-date", amzDate}};
  // Optional headers must join the map before authorization() runs: the same map is signed and
  // then sent, which keeps the two in step.
  if (!keys.sessionToken.empty()) headers["x-amz-security-token"] = keys.sessionToken;
  if (requesterPays) headers["x-amz-request-payer"] = "requester";
  std::vector<std::string> lines;
  lines.push_back("Authorization: " +
                  authorization("GET", p.path, query, headers, emptyHash, amzDate, region, service, keys));
  for (const auto& h : headers) lines.push_back(h.first + ": " + h.second);
  return lines;
}

AzureSharedKeySigner::AzureSharedKeySigner(std::string account_, const std::string& key_)
    : account(std::move(account_)) {
  // The member receives the decoded bytes, since these and not the base64 text key the HMAC.
  if (!Crypto::base64Decode(key_, key) || key.empty())
    throw InvalidArgumentException("The Azure storage account key is not base64.");
}

// The range is signed but not returned as a line, so the caller must send a Range header with
// exactly this value, or none when it is empty.
std::vector<std::string> AzureSharedKeySigner::sign(const std::string& url, const std::string& range,
                                                    int64_t now) const {
  const Parts p = split(url);
  const std::string date = format(now, "%a, %d %b %Y %H:%M:%S GMT");
  // Verb, then eleven standard headers of which a GET has only the range, then the x-ms- headers
  // and the resource with its query items sorted by name.
  std::string toSign = "GET\n\n\n\n\n\n\n\n\n\n\n" + range + "\n";
  toSign += "x-ms-date:" + date + "\nx-ms-version:" + std::string(kVersion) + "\n";
  toSign += "/" + account + p.path;
  auto items = queryItems(p.query);
  // Names that differ only in case share one entry with sorted values: b=2&B=1 adds the single
  // line b:1,2.
  std::map<std::string, std::vector<std::string>> byName;
  for (auto& item : items) {
    std::string name = item.first;
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    byName[name].push_back(item.second);
  }
  for (auto& entry : byName) {
    std::sort(entry.second.begin(), entry.second.end());
    toSign += "\n" + entry.first + ":";
    for (size_t i = 0; i < entry.second.size(); ++i) toSign += (i ? "," : "") + entry.second[i];
  }
  return {"Authorization: SharedKey " + account + ":" + Crypto::base64Encode(Crypto::hmacSha256(key, toSign)),
          "x-ms-date: " + date, "x-ms-version: " + std::string(kVersion)};
}

}  // namespace Support
}  // namespace Vandrel
