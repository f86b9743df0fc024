/*
 * Runs HttpByteSource against a local test server that plays S3, Google Cloud Storage and Azure,
 * to check how credentials are found, how requests are signed and how refusals are reported. The
 * fixture writes one object under the server's folder, and options() points the AWS and Google
 * endpoints at that server. A test first tells the server through command() what to accept, then
 * opens a source, which already makes a request, and compares the bytes read with the fixture's
 * data. Two tests need no server: one checks the signer against a known result, the other how URLs
 * are recognised and resolved.
 */
#include <vandrel/support/HttpByteSource.h>
#include <vandrel/support/RemoteUrl.h>
#include <vandrel/support/RequestSigner.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/ExpectThrow.h"
#include "support/HttpTestServer.h"
#include "support/TempDir.h"

using namespace Vandrel;
using namespace Vandrel::Support;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const char* kKey = "AKIDLOCALTEST";
const char* kSecret = "s3cr3t/Key+WithSlash";
const char* kToken = "t0ken-FQoGZXIvYXdzEJr";

// Gives the same bytes on every run, since the generator starts from a fixed value. The unsigned
// arithmetic wraps at 32 bits by design, and the top byte is taken because the low bits of such a
// generator repeat after short periods.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 11;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

std::string readAll(ByteSource& s) {
  std::string out(static_cast<size_t>(s.size()), '\0');
  // Cuts the string to the count readAt returned, so a short read shows up as a difference in
  // length and not as trailing zeros.
  out.resize(s.readAt(0, out.data(), out.size()));
  return out;
}

// Every check here gives the settings explicitly, so nothing of the machine's environment counts:
// HOME points at an empty folder unless a case writes profile files there.
class ObjectStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps a proxy configured on the machine from catching requests to the loopback server. Both
    // spellings are set because programs differ in which one they read.
    setenv("no_proxy", "127.0.0.1", 1);
    setenv("NO_PROXY", "127.0.0.1", 1);
    for (const char* name : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_PROFILE",
                             "AWS_NO_SIGN_REQUEST", "AWS_REQUEST_PAYER", "AWS_ENDPOINT_URL", "AWS_ENDPOINT_URL_S3",
                             "AWS_SHARED_CREDENTIALS_FILE", "AWS_CONFIG_FILE", "AWS_REGION", "AWS_DEFAULT_REGION"})
      unsetenv(name);
    // The size is 102407 bytes, 7 past a multiple of 1024, so a reader working in round blocks has
    // a partial last one.
    data = pattern(100 * 1024 + 7);
    // The bucket is a plain folder here: with path-style requests its name is the first part of
    // the request path, which the server looks up under its root.
    std::filesystem::create_directories(dir.file("bucket/scenes"));
    std::filesystem::create_directories(dir.file("home/.aws"));
    dir.write("bucket/scenes/a b+c.bin", data);
    server = std::make_unique<vdtest::HttpTestServer>(dir.path());
  }

  // Quick to give up; path-style requests to the test server.
  HttpOptions options(StoreSettings settings) const {
    HttpOptions o;
    o.maxRetries = 0;
    // emplace leaves a key that is already present alone, so a case can override the home folder
    // or the endpoint by naming it in its own settings.
    settings.emplace("HOME", dir.file("home"));
    settings.emplace("AWS_ENDPOINT_URL", "http://127.0.0.1:" + std::to_string(server->port()));
    settings.emplace("GS_ENDPOINT_URL", "http://127.0.0.1:" + std::to_string(server->port()));
    o.storeSettings = std::move(settings);
    return o;
  }

  // Members are destroyed in reverse order, so the server goes away before the folder it serves.
  // Keep dir declared ahead of server.
  vdtest::TempDir dir;
  std::string data;
  std::unique_ptr<vdtest::HttpTestServer> server;
  // The blank and the plus sign make the path sensitive to escaping: if the signed path and the
  // requested one were encoded differently, the signature would not match.
  const std::string url = "s3://bucket/scenes/a b+c.bin";
};

TEST(AwsSigner, MatchesThePublishedExample) {
  // The "get-vanilla" case of AWS's signature test suite.
  const AwsKeys keys{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", ""};
  // The time is an argument and not read from a clock, which makes the result repeatable. The
  // credential scope takes its day, 20150830, from the front of the timestamp.
  EXPECT_EQ(
      AwsSigner::authorization("GET", "/", "", {{"host", "example.amazonaws.com"}, {"x-amz-date", "20150830T123600Z"}},
                               "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "20150830T123600Z",
                               "us-east-1", "service", keys),
      "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
      "SignedHeaders=host;x-amz-date, "
      "Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");
}

TEST_F(ObjectStoreTest, EachCredentialSourceSignsRequestsTheStoreAccepts) {
  // The default section has no region, so that case has to combine this file with the config file.
  // The wrong key in the last section would break the signature if sections ran into each other.
  dir.write("home/.aws/credentials",
            "[default]\naws_access_key_id = AKIDLOCALTEST\naws_secret_access_key = s3cr3t/Key+WithSlash\n"
            "aws_session_token = t0ken-FQoGZXIvYXdzEJr\n\n[other]\n# a comment\naws_access_key_id=wrong\n");
  // Named sections of the config file carry the word "profile" before the name, unlike those of
  // the credentials files.
  dir.write("home/.aws/config",
            "[default]\nregion = eu-west-1\n[profile team]\nregion = eu-west-1\naws_access_key_id = AKIDLOCALTEST\n"
            "aws_secret_access_key = s3cr3t/Key+WithSlash\naws_session_token = t0ken-FQoGZXIvYXdzEJr\n");
  // Lies outside the home folder, so it is found only through AWS_SHARED_CREDENTIALS_FILE. It
  // names no region either, which is why its case sets AWS_DEFAULT_REGION.
  dir.write("elsewhere",
            "[ops]\naws_access_key_id = AKIDLOCALTEST\naws_secret_access_key = s3cr3t/Key+WithSlash\n"
            "aws_session_token = t0ken-FQoGZXIvYXdzEJr\n");
  struct Case {
    const char* name;
    StoreSettings settings;
  } cases[] = {
      {"keys in the environment",
       {{"AWS_ACCESS_KEY_ID", kKey},
        {"AWS_SECRET_ACCESS_KEY", kSecret},
        {"AWS_SESSION_TOKEN", kToken},
        {"AWS_REGION", "eu-west-1"}}},
      {"the default profile, its region from the config file", {}},
      {"a named profile of the config file", {{"AWS_PROFILE", "team"}}},
      {"a named profile of another credentials file",
       {{"AWS_PROFILE", "ops"},
        {"AWS_SHARED_CREDENTIALS_FILE", dir.file("elsewhere")},
        {"AWS_DEFAULT_REGION", "eu-west-1"}}},
  };
  // The server expects one key, secret, region and token, and each case must arrive at all four.
  // The region is deliberately not us-east-1, which the later tests get without setting any: a
  // region lost on the way would show as a refused signature.
  server->command(std::string("s3 ") + kKey + " " + kSecret + " eu-west-1 " + kToken);
  for (const Case& c : cases) {
    HttpByteSource s(url, options(c.settings));
    EXPECT_EQ(readAll(s), data) << c.name;
    EXPECT_EQ(s.name(), url) << c.name;
  }
  // The process's environment, as a tool or a worker process sees it.
  setenv("AWS_ACCESS_KEY_ID", kKey, 1);
  setenv("AWS_SECRET_ACCESS_KEY", kSecret, 1);
  setenv("AWS_SESSION_TOKEN", kToken, 1);
  // No keys are passed in the settings here. The region still comes from the default profile in
  // the config file, as SetUp cleared the region variables.
  HttpByteSource fromEnvironment(url, options({}));
  EXPECT_EQ(readAll(fromEnvironment), data);
  // The environment belongs to the whole process, and tests without this fixture have no SetUp to
  // clear it for them.
  unsetenv("AWS_ACCESS_KEY_ID");
  unsetenv("AWS_SECRET_ACCESS_KEY");
  unsetenv("AWS_SESSION_TOKEN");
}

TEST_F(ObjectStoreTest, AnonymousAndRequesterPays) {
  server->command(std::string("s3 ") + kKey + " " + kSecret + " us-east-1");
  // The refusal comes out of the constructor, so a source that exists has already had one request
  // accepted.
  EXPECT_IO_ERROR(HttpByteSource(url, options({{"AWS_NO_SIGN_REQUEST", "YES"}})), OpenError,
                  "Open error. " + url + ": access denied (HTTP 403: AccessDenied)");
  server->command("public");
  HttpByteSource anonymous(url, options({{"AWS_NO_SIGN_REQUEST", "YES"}}));
  EXPECT_EQ(readAll(anonymous), data);
  // The server reports "-" when the request carried no Authorization header, which proves that the
  // read was unsigned and not merely accepted.
  EXPECT_EQ(server->lastAuthorization(), "-");

  server->command("payer");
  const StoreSettings keys = {{"AWS_ACCESS_KEY_ID", kKey}, {"AWS_SECRET_ACCESS_KEY", kSecret}};
  // Valid keys are not enough in this mode. The same keys pass below once AWS_REQUEST_PAYER is
  // added, so that setting alone makes the difference.
  EXPECT_IO_ERROR(HttpByteSource(url, options(keys)), OpenError,
                  "Open error. " + url + ": access denied (HTTP 403: AccessDenied)");
  StoreSettings paying = keys;
  paying["AWS_REQUEST_PAYER"] = "requester";
  HttpByteSource paid(url, options(paying));
  EXPECT_EQ(readAll(paid), data);
}

TEST_F(ObjectStoreTest, RefusalsAndMissingCredentialsNameTheUrlAndNoSecret) {
  server->command(std::string("s3 ") + kKey + " " + kSecret + " us-east-1 " + kToken);
  const StoreSettings good = {
      {"AWS_ACCESS_KEY_ID", kKey}, {"AWS_SECRET_ACCESS_KEY", kSecret}, {"AWS_SESSION_TOKEN", kToken}};
  // Copies the good settings and replaces or adds one entry, so each refusal built this way has a
  // single cause.
  auto with = [&](const char* name, const std::string& value) {
    StoreSettings s = good;
    s[name] = value;
    return s;
  };
  struct Case {
    const char* name;
    StoreSettings settings;
    std::string expected;
    // Sent to the server just before its case when not null. Expiry is switched on after the
    // signature cases, which need the server to judge the signature.
    const char* command;
  } cases[] = {
      {"a wrong secret", with("AWS_SECRET_ACCESS_KEY", "s3cr3t/WrongKey"),
       "access denied (HTTP 403: SignatureDoesNotMatch)", nullptr},
      {"an unknown key", with("AWS_ACCESS_KEY_ID", "AKIDUNKNOWN"), "access denied (HTTP 403: InvalidAccessKeyId)",
       nullptr},
      {"another region", with("AWS_REGION", "ap-south-1"), "access denied (HTTP 403: SignatureDoesNotMatch)", nullptr},
      {"an expired session token", good, "HTTP status 400: ExpiredToken", "expire"},
      {"no credentials", {}, "no credentials found", nullptr},
  };
  for (const Case& c : cases) {
    if (c.command) server->command(c.command);
    try {
      HttpByteSource s(url, options(c.settings));
      ADD_FAILURE() << c.name << ": opened";
    } catch (const IOException& e) {
      const std::string text = e.what();
      EXPECT_EQ(e.type(), OpenError) << c.name;
      EXPECT_THAT(text, HasSubstr(url + ": " + c.expected)) << c.name;
      // "s3cr3t" begins both the right and the wrong secret, so it also catches a partly printed
      // one. "Signature=" would reveal a quoted Authorization header, yet does not match the error
      // code SignatureDoesNotMatch, which may appear.
      for (const char* secret : {kSecret, "s3cr3t", kToken, "Signature="}) EXPECT_THAT(text, Not(HasSubstr(secret)));
    }
  }
}

TEST_F(ObjectStoreTest, GoogleCloudStorageWithHmacKeysOrABearerToken) {
  // The server checks HMAC keys in its s3 mode, so the signing scheme is the one used for AWS;
  // only the setting names differ, and the region is "auto".
  server->command(std::string("s3 GOOGHMACKEY ") + kSecret + " auto");
  HttpByteSource hmac("gs://bucket/scenes/a b+c.bin",
                      options({{"GS_ACCESS_KEY_ID", "GOOGHMACKEY"}, {"GS_SECRET_ACCESS_KEY", kSecret}}));
  EXPECT_EQ(readAll(hmac), data);
  EXPECT_EQ(hmac.name(), "gs://bucket/scenes/a b+c.bin");

  server->command("bearer ya29.tokenvalue");
  HttpByteSource bearer("gs://bucket/scenes/a b+c.bin", options({{"GOOGLE_OAUTH_ACCESS_TOKEN", "ya29.tokenvalue"}}));
  EXPECT_EQ(readAll(bearer), data);
  // Both tokens start with "ya29", so the matcher would notice either of them in the message.
  EXPECT_IO_ERROR(HttpByteSource("gs://bucket/scenes/a b+c.bin", options({{"GOOGLE_OAUTH_ACCESS_TOKEN", "ya29.old"}})),
                  OpenError, Not(HasSubstr("ya29")));
}

TEST_F(ObjectStoreTest, AzureWithSharedKeyOrSas) {
  std::filesystem::create_directories(dir.file("devaccount/images/scenes"));
  dir.write("devaccount/images/scenes/a b+c.bin", data);
  // The account is part of the endpoint's path, and the blob URL names just the container and the
  // blob. Together they give devaccount/images/scenes/..., the folder created above.
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(server->port()) + "/devaccount";
  const std::string key = "c2hhcmVkIGtleSBvZiB0aGUgdGVzdCBhY2NvdW50IDEyMzQ1Njc4OTA=";
  server->command("azure devaccount " + key);
  const std::string blob = "az://images/scenes/a b+c.bin";
  HttpByteSource shared(blob, options({{"AZURE_STORAGE_ACCOUNT", "devaccount"},
                                       {"AZURE_STORAGE_KEY", key},
                                       {"AZURE_STORAGE_ENDPOINT", endpoint}}));
  EXPECT_EQ(readAll(shared), data);
  EXPECT_EQ(shared.name(), blob);
  EXPECT_IO_ERROR(HttpByteSource(blob, options({{"AZURE_STORAGE_ACCOUNT", "devaccount"},
                                                {"AZURE_STORAGE_KEY", "b3RoZXIga2V5"},
                                                {"AZURE_STORAGE_ENDPOINT", endpoint}})),
                  OpenError, "Open error. " + blob + ": access denied (HTTP 403: AuthenticationFailed)");

  const std::string sas = "sv=2020-10-02&sr=b&sp=r&sig=c2lnbmF0dXJl%2Bc2FzPQ%3D%3D";
  server->command("sas " + sas);
  // The setting has a leading "?" that the server's copy lacks, so it must not be sent twice or
  // taken as part of the token. The percent escapes in the signature have to arrive as they are;
  // escaping them again would change it.
  HttpByteSource signedUrl(blob,
                           options({{"AZURE_STORAGE_SAS_TOKEN", "?" + sas}, {"AZURE_STORAGE_ENDPOINT", endpoint}}));
  EXPECT_EQ(readAll(signedUrl), data);
  // The name stays the blob URL, which keeps the token out of whatever prints it.
  EXPECT_EQ(signedUrl.name(), blob);
}

TEST(RemoteUrl, SchemesAndMalformedUrls) {
  for (const char* text : {"http://h/a", "HTTPS://h/a", "s3://b/k", "gs://b/k", "az://c/b"})
    EXPECT_TRUE(isRemoteUrl(text)) << text;
  for (const char* text : {"ftp://h/a", "/tmp/a.tif", "file:///a", "s3:/b/k", "://x"})
    EXPECT_FALSE(isRemoteUrl(text)) << text;
  // Anonymous access rules out missing credentials as the cause, so the exceptions below are due
  // to an absent bucket or key.
  const StoreSettings anonymous = {{"AWS_NO_SIGN_REQUEST", "YES"}, {"HOME", "/nonexistent"}};
  for (const char* text : {"s3://bucket", "s3://bucket/", "s3:///key", "gs://b"})
    EXPECT_THROW(resolveRemoteUrl(text, anonymous), InvalidArgumentException) << text;
  // Buckets are virtual hosts of the region's endpoint, unless their name has dots.
  EXPECT_EQ(
      resolveRemoteUrl("s3://bucket/a/b c.tif", {{"AWS_NO_SIGN_REQUEST", "1"}, {"AWS_REGION", "eu-west-3"}}).requestUrl,
      "https://bucket.s3.eu-west-3.amazonaws.com/a/b%20c.tif");
  // A TLS wildcard certificate covers a single label, so my.bucket in front of the endpoint's host
  // would fail the certificate check. The bucket goes into the path instead.
  EXPECT_EQ(
      resolveRemoteUrl("s3://my.bucket/k", {{"AWS_NO_SIGN_REQUEST", "1"}, {"AWS_REGION", "eu-west-3"}}).requestUrl,
      "https://s3.eu-west-3.amazonaws.com/my.bucket/k");
  EXPECT_THROW(resolveRemoteUrl("s3://b/k", {{"AWS_NO_SIGN_REQUEST", "1"}, {"AWS_ENDPOINT_URL", "ftp://x"}}),
               InvalidArgumentException);
}

}  // namespace
