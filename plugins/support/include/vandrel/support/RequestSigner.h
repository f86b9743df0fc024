#pragma once
// Signing of the requests a remote byte source sends to an object store.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <vandrel/support/Export.h>

namespace Vandrel {
namespace Support {

/// Adds the headers that authorize one GET. Called for every attempt of every request, from any
/// thread; the headers it returns are sent and never shown.
class VD_SUPPORT_API RequestSigner {
 public:
  virtual ~RequestSigner();
  /// url: the request URL, its path and query percent-encoded; range: the Range header's value
  /// ("bytes=0-99") or empty; now: seconds since 1970, UTC. Returns "Name: value" lines.
  virtual std::vector<std::string> sign(const std::string& url, const std::string& range, int64_t now) const = 0;
};

/// An access key pair, with the session token of temporary credentials.
struct AwsKeys {
  std::string accessKeyId;
  std::string secretAccessKey;
  std::string sessionToken;
};

/// AWS Signature Version 4, as S3 and the stores compatible with it check it: the host, the
/// x-amz-date, the payload's hash in x-amz-content-sha256 (S3 wants it on every signed request),
/// the session token and the requester-pays flag are signed; the range is sent unsigned.
class VD_SUPPORT_API AwsSigner : public RequestSigner {
 public:
  AwsSigner(AwsKeys keys, std::string region, std::string service = "s3", bool requesterPays = false);
  std::vector<std::string> sign(const std::string& url, const std::string& range, int64_t now) const override;

  /// The Authorization header's value for a request given by its canonical parts. headers maps
  /// lower-case names to trimmed values and holds every signed header; amzDate is
  /// "YYYYMMDDTHHMMSSZ".
  static std::string authorization(const std::string& method, const std::string& canonicalUri,
                                   const std::string& canonicalQuery, const std::map<std::string, std::string>& headers,
                                   const std::string& payloadHash, const std::string& amzDate,
                                   const std::string& region, const std::string& service, const AwsKeys& keys);

 private:
  AwsKeys keys;
  std::string region, service;
  bool requesterPays;
};

/// Azure Blob Storage's shared key: an HMAC-SHA-256 of the request under the account's key.
class VD_SUPPORT_API AzureSharedKeySigner : public RequestSigner {
 public:
  /// key: the account key as the portal shows it (base64). InvalidArgumentException for a key that
  /// is not base64, without the key in the text.
  AzureSharedKeySigner(std::string account, const std::string& key);
  std::vector<std::string> sign(const std::string& url, const std::string& range, int64_t now) const override;

  /// The version of the service's interface the requests ask for.
  static constexpr const char* kVersion = "2020-10-02";

 private:
  std::string account;
  std::string key;  // decoded
};

}  // namespace Support
}  // namespace Vandrel
