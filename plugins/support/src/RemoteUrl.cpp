/*
 * Turns a remote URL into a target for the transport: the address to request, a form of it for
 * error texts, and whatever authenticates the request. The scheme picks one function from a table.
 * The http one only splits off user and password; the store ones split bucket and key, choose an
 * endpoint, and then look for credentials in a fixed order. Settings come from the caller before
 * the environment, and S3 also consults two profile files. No request is sent here.
 */
#include <vandrel/support/RemoteUrl.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <vandrel/common/Exception.h>

#include "PercentCoding.h"
#include "ProfileFile.h"

namespace Vandrel {
namespace Support {

namespace {

// ASCII only, so the result does not depend on the locale as std::tolower would.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerCase(std::string s) {
  for (char& c : s) c = lower(c);
  return s;
}

// The scheme before "://", in lower case; empty when there is none.
std::string schemeOf(const std::string& text) {
  const size_t sep = text.find("://");
  if (sep == std::string::npos || sep == 0) return std::string();
  return lowerCase(text.substr(0, sep));
}

// The settings of one resolution: the caller's first, then the environment.
class Settings {
 public:
  explicit Settings(const StoreSettings& given) : given(given) {}
  std::string get(const char* name) const {
    auto it = given.find(name);
    // A name the caller gives with an empty value still hides the environment variable, so a
    // caller can switch one off.
    if (it != given.end()) return it->second;
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
  }
  bool yes(const char* name) const {
    const std::string v = lowerCase(get(name));
    return v == "yes" || v == "true" || v == "on" || v == "1";
  }

 private:
  // A reference, so the caller's map must outlive this object.
  const StoreSettings& given;
};

// "scheme://container/key": the container and the key, both non-empty.
void splitObject(const std::string& url, std::string& container, std::string& key) {
  const std::string rest = url.substr(url.find("://") + 3);
  const size_t slash = rest.find('/');
  container = rest.substr(0, slash);
  // The key is taken literally, without percent-decoding: "a%20b" is later encoded as "a%2520b".
  // Without a slash it is empty and refused below.
  key = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
  const size_t cut = key.find_first_of("?#");
  if (cut != std::string::npos) key.erase(cut);
  // The container is put into the request URL unencoded, even into the host name for S3, so
  // characters that would change how the URL splits are refused.
  if (container.empty() || key.empty() || container.find_first_of("@:?# ") != std::string::npos)
    throw InvalidArgumentException(
        (schemeOf(url) + ":// URLs name a bucket and an object: " + schemeOf(url) + "://bucket/key").c_str());
}

// An endpoint setting: http(s)://host[:port][/path], without a final '/'.
std::string endpointOf(const std::string& value, const char* setting) {
  const std::string scheme = schemeOf(value);
  if (scheme != "http" && scheme != "https")
    throw InvalidArgumentException((std::string(setting) + " must be an http:// or https:// URL.").c_str());
  std::string e = value;
  while (!e.empty() && e.back() == '/') e.pop_back();
  return e;
}

// Uses t.shown, which must be set before the call.
[[noreturn]] void noCredentials(const RemoteTarget& t, const std::string& hint) {
  throw IOException((t.shown + ": no credentials found (" + hint + ")").c_str(), OpenError);
}

// A file that cannot be opened reads as empty, which parses to no sections, just as if no profile
// were set up.
std::string readSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  std::string text;
  char buffer[4096];
  // A profile file is a few lines; what lies past a megabyte is not one.
  while (in && text.size() < (1u << 20)) {
    in.read(buffer, sizeof buffer);
    // The last read usually falls short and sets the fail state, but gcount still tells how many
    // bytes arrived, so they are kept before the loop tests the stream.
    text.append(buffer, static_cast<size_t>(in.gcount()));
  }
  return text;
}

// The setting names the whole path; otherwise the file lies under HOME. Without either the path is
// empty, and reading it yields no text.
std::string homeFile(const Settings& s, const char* setting, const char* name) {
  const std::string given = s.get(setting);
  if (!given.empty()) return given;
  const std::string home = s.get("HOME");
  return home.empty() ? std::string() : home + "/.aws/" + name;
}

RemoteTarget http(const std::string& url, const Settings&) {
  RemoteTarget t;
  // Split "user:password@" off the authority: the credentials go to the transport on their own
  // and appear nowhere else.
  std::string text = url.substr(0, url.find('#'));
  const size_t authority = text.find("://") + 3;
  const size_t authorityEnd = std::min(text.find_first_of("/?", authority), text.size());
  const size_t at = authorityEnd == 0 ? std::string::npos : text.rfind('@', authorityEnd - 1);
  if (at != std::string::npos && at >= authority) {
    const std::string userInfo = text.substr(authority, at - authority);
    const size_t colon = userInfo.find(':');
    // Decoding comes after the split, so "%3A" in a user name is not taken for the separator.
    t.user = percentDecode(userInfo.substr(0, colon));
    if (colon != std::string::npos) t.password = percentDecode(userInfo.substr(colon + 1));
    text.erase(authority, at + 1 - authority);
  }
  t.requestUrl = text;
  t.shown = text;
  return t;
}

RemoteTarget s3(const std::string& url, const Settings& s) {
  std::string bucket, key;
  splitObject(url, bucket, key);
  RemoteTarget t;
  t.shown = "s3://" + bucket + "/" + key;
  // A signature covers the host it was made for, so a request redirected to another host would not
  // verify.
  t.followRedirects = false;

  std::string profile = s.get("AWS_PROFILE");
  if (profile.empty()) profile = s.get("AWS_DEFAULT_PROFILE");
  if (profile.empty()) profile = "default";
  const ProfileSections credentials =
      parseProfileFile(readSmallFile(homeFile(s, "AWS_SHARED_CREDENTIALS_FILE", "credentials")));
  const ProfileSections config = parseProfileFile(readSmallFile(homeFile(s, "AWS_CONFIG_FILE", "config")));
  std::map<std::string, std::string> fromFiles;
  // The config file names a profile "profile NAME" (the default one plainly); the credentials
  // file, which wins, names it plainly.
  for (const std::string& name : {profile == "default" ? profile : "profile " + profile, profile}) {
    auto it = config.find(name);
    // insert keeps names already present, so "[profile NAME]" wins over a plain "[NAME]". For the
    // default profile both rounds look up the same section and the second adds nothing.
    if (it != config.end()) fromFiles.insert(it->second.begin(), it->second.end());
  }
  auto fromCredentials = credentials.find(profile);
  if (fromCredentials != credentials.end())
    for (const auto& item : fromCredentials->second) fromFiles[item.first] = item.second;
  // Names must be asked for in lower case, as the parser stores them.
  auto file = [&](const char* name) {
    auto it = fromFiles.find(name);
    return it == fromFiles.end() ? std::string() : it->second;
  };

  std::string region = s.get("AWS_REGION");
  if (region.empty()) region = s.get("AWS_DEFAULT_REGION");
  if (region.empty()) region = file("region");
  if (region.empty()) region = "us-east-1";
  // The region becomes part of the host name and of the signature, so it may hold nothing but
  // these characters.
  if (region.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") != std::string::npos)
    throw InvalidArgumentException("The AWS region is not a region name.");

  std::string endpoint = s.get("AWS_ENDPOINT_URL_S3");
  if (endpoint.empty()) endpoint = s.get("AWS_ENDPOINT_URL");
  if (!endpoint.empty()) {
    // A custom endpoint gets the bucket in the path, so its host needs no name per bucket. Slashes
    // in the key stay: "dir/a b" becomes "dir/a%20b".
    t.requestUrl = endpointOf(endpoint, "AWS_ENDPOINT_URL") + "/" + bucket + "/" + percentEncode(key, true);
  } else if (bucket.find('.') != std::string::npos) {
    // A dotted name does not match the wildcard certificate of the virtual host.
    t.requestUrl = "https://s3." + region + ".amazonaws.com/" + bucket + "/" + percentEncode(key, true);
  } else {
    t.requestUrl = "https://" + bucket + ".s3." + region + ".amazonaws.com/" + percentEncode(key, true);
  }

  // Returns before the key check, so a public bucket opens without credentials.
  if (s.yes("AWS_NO_SIGN_REQUEST")) return t;
  AwsKeys keys;
  keys.accessKeyId = s.get("AWS_ACCESS_KEY_ID");
  keys.secretAccessKey = s.get("AWS_SECRET_ACCESS_KEY");
  // Id, secret and session token are taken from one source together; a lone id in the settings is
  // ignored rather than paired with a secret from the files.
  if (!keys.accessKeyId.empty() && !keys.secretAccessKey.empty()) {
    keys.sessionToken = s.get("AWS_SESSION_TOKEN");
  } else {
    keys.accessKeyId = file("aws_access_key_id");
    keys.secretAccessKey = file("aws_secret_access_key");
    keys.sessionToken = file("aws_session_token");
  }
  if (keys.accessKeyId.empty() || keys.secretAccessKey.empty())
    noCredentials(t, "set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, give the profile \"" + profile +
                         "\" keys in ~/.aws/credentials, or set AWS_NO_SIGN_REQUEST=YES for a public bucket");
  const bool payer = lowerCase(s.get("AWS_REQUEST_PAYER")) == "requester";
  t.signer = std::make_shared<AwsSigner>(std::move(keys), region, "s3", payer);
  return t;
}

RemoteTarget gs(const std::string& url, const Settings& s) {
  std::string bucket, key;
  splitObject(url, bucket, key);
  RemoteTarget t;
  t.shown = "gs://" + bucket + "/" + key;
  t.followRedirects = false;
  const std::string endpoint = s.get("GS_ENDPOINT_URL");
  t.requestUrl =
      (endpoint.empty() ? std::string("https://storage.googleapis.com") : endpointOf(endpoint, "GS_ENDPOINT_URL")) +
      "/" + bucket + "/" + percentEncode(key, true);
  if (s.yes("GS_NO_SIGN_REQUEST")) return t;
  AwsKeys keys;
  keys.accessKeyId = s.get("GS_ACCESS_KEY_ID");
  keys.secretAccessKey = s.get("GS_SECRET_ACCESS_KEY");
  if (!keys.accessKeyId.empty() && !keys.secretAccessKey.empty()) {
    // The interoperable XML interface checks AWS-style signatures; "auto" is its region.
    t.signer = std::make_shared<AwsSigner>(std::move(keys), "auto", "s3");
    return t;
  }
  const std::string token = s.get("GOOGLE_OAUTH_ACCESS_TOKEN");
  // A line break would end the header early and turn the rest of the token into another header.
  if (token.find_first_of("\r\n") != std::string::npos)
    throw InvalidArgumentException("GOOGLE_OAUTH_ACCESS_TOKEN holds a line break.");
  if (!token.empty()) {
    t.headers.push_back("Authorization: Bearer " + token);
    return t;
  }
  noCredentials(t,
                "set GS_ACCESS_KEY_ID and GS_SECRET_ACCESS_KEY, or GOOGLE_OAUTH_ACCESS_TOKEN, or "
                "GS_NO_SIGN_REQUEST=YES for a public bucket");
}

RemoteTarget az(const std::string& url, const Settings& s) {
  std::string container, blob;
  splitObject(url, container, blob);
  RemoteTarget t;
  t.shown = "az://" + container + "/" + blob;
  t.followRedirects = false;
  const std::string account = s.get("AZURE_STORAGE_ACCOUNT");
  if (account.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") != std::string::npos)
    throw InvalidArgumentException("AZURE_STORAGE_ACCOUNT is not a storage account name.");
  const std::string endpoint = s.get("AZURE_STORAGE_ENDPOINT");
  // Without an endpoint the host is built from the account, so this applies to unsigned requests
  // too.
  if (endpoint.empty() && account.empty())
    noCredentials(t, "set AZURE_STORAGE_ACCOUNT, with AZURE_STORAGE_SAS_TOKEN or AZURE_STORAGE_KEY");
  t.requestUrl = (endpoint.empty() ? "https://" + account + ".blob.core.windows.net"
                                   : endpointOf(endpoint, "AZURE_STORAGE_ENDPOINT")) +
                 "/" + container + "/" + percentEncode(blob, true);
  if (s.yes("AZURE_NO_SIGN_REQUEST")) return t;
  std::string sas = s.get("AZURE_STORAGE_SAS_TOKEN");
  // The token may be given with or without its leading '?', as one is added below.
  if (!sas.empty() && sas[0] == '?') sas.erase(0, 1);
  if (sas.find_first_of(" \r\n#") != std::string::npos)
    throw InvalidArgumentException("AZURE_STORAGE_SAS_TOKEN is not a query string.");
  if (!sas.empty()) {
    // Only the request URL gets the token; t.shown was set without it, so error texts built from
    // that do not reveal it.
    t.requestUrl += "?" + sas;
    return t;
  }
  const std::string key = s.get("AZURE_STORAGE_KEY");
  // Signing needs the account name as well, which may be missing when only an endpoint is set.
  if (!key.empty() && !account.empty()) {
    t.signer = std::make_shared<AzureSharedKeySigner>(account, key);
    return t;
  }
  noCredentials(t,
                "set AZURE_STORAGE_SAS_TOKEN, or AZURE_STORAGE_ACCOUNT with AZURE_STORAGE_KEY, or "
                "AZURE_NO_SIGN_REQUEST=YES for a public container");
}

// Every remote scheme: a new store is one line here.
struct Scheme {
  const char* name;
  // Called only after the scheme has matched, so the function may rely on "://" being in the URL.
  RemoteTarget (*resolve)(const std::string& url, const Settings& settings);
};
const Scheme kSchemes[] = {{"http", http}, {"https", http}, {"s3", s3}, {"gs", gs}, {"az", az}};

const Scheme* find(const std::string& text) {
  const std::string scheme = schemeOf(text);
  for (const Scheme& s : kSchemes)
    if (scheme == s.name) return &s;
  return nullptr;
}

}  // namespace

bool isRemoteUrl(const std::string& text) { return find(text) != nullptr; }

RemoteTarget resolveRemoteUrl(const std::string& url, const StoreSettings& settings) {
  const Scheme* scheme = find(url);
  if (!scheme) throw InvalidArgumentException("Not an http, https, s3, gs or az URL.");
  // The temporary Settings lives until resolve returns; a target must not keep a reference to it.
  return scheme->resolve(url, Settings(settings));
}

}  // namespace Support
}  // namespace Vandrel
