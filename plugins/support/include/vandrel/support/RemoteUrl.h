#pragma once
// The URLs a remote byte source reads: http(s), and the object stores' s3://, gs:// and az://.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <vandrel/support/Export.h>
#include <vandrel/support/RequestSigner.h>

namespace Vandrel {
namespace Support {

/// Settings of the object stores by their environment variable's name (AWS_REGION, ...), looked up
/// here before the environment.
using StoreSettings = std::map<std::string, std::string>;

/// How to reach the object a remote URL names.
struct RemoteTarget {
  std::string requestUrl;  ///< http(s), path percent-encoded, without user information
  std::string shown;       ///< the URL as error texts show it, without user information
  std::string user, password;
  std::vector<std::string> headers;             ///< further header lines, secret
  std::shared_ptr<const RequestSigner> signer;  ///< null for unsigned requests
  /// Off when requests carry credentials in their headers: a redirect must not take them to
  /// another host.
  bool followRedirects = true;
};

/// True for a text whose scheme (any letter case) is in the table of remote schemes.
VD_SUPPORT_API bool isRemoteUrl(const std::string& text);

/// The target of a remote URL, with the credentials its store's settings give:
///  - s3://bucket/key: AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and AWS_SESSION_TOKEN, else the
///    profile AWS_PROFILE (else "default") of the shared files AWS_SHARED_CREDENTIALS_FILE
///    (~/.aws/credentials) and AWS_CONFIG_FILE (~/.aws/config); AWS_NO_SIGN_REQUEST=YES for a
///    public bucket. AWS_REGION, AWS_DEFAULT_REGION or the profile's region (else us-east-1).
///    AWS_ENDPOINT_URL_S3 or AWS_ENDPOINT_URL for a compatible store (path-style requests);
///    AWS_REQUEST_PAYER=requester for a requester-pays bucket.
///  - gs://bucket/key: GS_ACCESS_KEY_ID and GS_SECRET_ACCESS_KEY (HMAC interoperability keys),
///    else the bearer token GOOGLE_OAUTH_ACCESS_TOKEN; GS_NO_SIGN_REQUEST=YES; GS_ENDPOINT_URL.
///  - az://container/blob: AZURE_STORAGE_ACCOUNT with AZURE_STORAGE_SAS_TOKEN or
///    AZURE_STORAGE_KEY (shared key); AZURE_NO_SIGN_REQUEST=YES; AZURE_STORAGE_ENDPOINT for
///    another blob endpoint (an emulator's http://127.0.0.1:10000/ACCOUNT).
///  - http(s)://[user:password@]host/path: as it is.
/// InvalidArgumentException for a malformed URL or setting; IOException(OpenError) naming the URL
/// when no credentials are found. No text carries a secret.
VD_SUPPORT_API RemoteTarget resolveRemoteUrl(const std::string& url, const StoreSettings& settings = StoreSettings());

}  // namespace Support
}  // namespace Vandrel
