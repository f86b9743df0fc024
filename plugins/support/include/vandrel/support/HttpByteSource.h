#pragma once
// The bytes of a file on a web server or in an object store, read with HTTP(S) range requests
// through a block cache.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <vandrel/file/URL.h>
#include <vandrel/support/ByteSource.h>
#include <vandrel/support/Export.h>
#include <vandrel/support/RemoteUrl.h>

namespace Vandrel {
namespace Support {

/// How an HttpByteSource talks to its server. The defaults suit a web server or object store over
/// the internet; sizes are in bytes, times in milliseconds.
struct HttpOptions {
  /// Read by the first request, from the start of the file (a TIFF's header and directories), and
  /// kept for the source's life. Rounded up to whole blocks. 64 KiB hold the directories of a
  /// cloud-optimized file of 16384 x 16384 pixels in tiles of 256, so that one request opens it.
  size_t headerSize = 64 * 1024;
  /// The header grows once, to this size, when a read misses inside this many first bytes (the
  /// directories need more than the first request brought). Rounded up to whole blocks.
  size_t grownHeaderSize = 256 * 1024;
  /// The unit of fetching and caching.
  size_t blockSize = 16 * 1024;
  /// Bytes of blocks kept, least recently used dropped first; the header does not count. Shared by
  /// every thread reading the source.
  size_t cacheSize = 32 * 1024 * 1024;
  /// A folder where blocks are kept between processes, shared by every process of the user that
  /// names it: read before the network, keyed by the URL and the object's ETag (an object without
  /// one is not kept), made private to the user (0700, files 0600). Empty: the environment's
  /// VD_CACHE_DIR; empty there too: no such cache.
  std::string cacheDir;
  /// Bytes all processes keep in cacheDir together, least recently used dropped first.
  uint64_t cacheDirSize = uint64_t(1) << 30;
  /// Seconds for which the ETag and size an object's server last gave (to any process using
  /// cacheDir) are trusted: within them the object opens from the folder without a request, so a
  /// later process reads what is cached with no round trip at all. An object rewritten on the
  /// server within that time is read from its old blocks, until a block the folder lacks is
  /// fetched: the change is then seen and refused like any other. 0: every open asks the server,
  /// and a changed object is never read from old blocks. Negative: the environment's
  /// VD_CACHE_MAX_AGE, else 0.
  long cacheMaxAge = -1;
  /// Ranges of one prefetch at most this far apart are fetched by one request, the bytes between
  /// them included.
  size_t mergeGap = 64 * 1024;
  /// A merged request is split above this size, so that a large prefetch still uses several
  /// connections.
  size_t maxRequestSize = 4 * 1024 * 1024;
  /// Requests in flight at once for one read or prefetch (each on a kept-alive connection): the
  /// rows of tiles of a 2048 x 2048 window in tiles of 256 go out together.
  int maxConnections = 8;
  /// Further attempts after an HTTP 5xx or 429, a dropped connection or a timeout. 0: none.
  int maxRetries = 3;
  /// Wait before the first retry, doubled for each next one; a server's Retry-After (in seconds)
  /// is obeyed when longer. Never more than maxRetryDelayMs.
  long retryDelayMs = 200;
  long maxRetryDelayMs = 5000;
  long connectTimeoutMs = 10000;
  /// A request that receives no byte for this long is dropped (and retried).
  long stallTimeoutMs = 30000;
  /// Limit on a whole request; 0 for none.
  long requestTimeoutMs = 0;
  /// A server that ignores ranges answers with the whole file: accepted (and then kept in memory)
  /// up to this size, refused above it before the body is downloaded.
  uint64_t maxWholeFileSize = 4 * 1024 * 1024;
  /// Check the server's TLS certificate and host name. Leave on except for a test server.
  bool verifyPeer = true;
  /// A CA bundle file in place of the system's; empty for the system's.
  std::string caBundle;
  /// Credentials for HTTP authentication; "user:password@" in the URL sets them too.
  std::string user;
  std::string password;
  /// Further request header lines ("Authorization: Bearer ..."); sent, never printed.
  std::vector<std::string> headers;
  /// Settings of the object stores (s3://, gs://, az://; see resolveRemoteUrl), looked up here
  /// before the environment.
  StoreSettings storeSettings;
  /// Query items, compared without letter case, that carry secrets (signed URLs, tokens): sent to
  /// the server, left out of name() and location().
  std::vector<std::string> secretQueryItems = {"access_token",
                                               "token",
                                               "signature",
                                               "sig",
                                               "x-amz-signature",
                                               "x-amz-credential",
                                               "x-amz-security-token",
                                               "x-goog-signature",
                                               "x-goog-credential",
                                               "api_key",
                                               "apikey",
                                               "key",
                                               "password"};
};

/// What a source has sent over the network so far.
struct HttpStats {
  uint64_t requests = 0;  ///< every attempt, retries included
  uint64_t bytes = 0;     ///< body bytes received
  uint64_t retries = 0;
  uint64_t diskHits = 0;  ///< blocks read from the cache folder instead of the network
};

/// A file at an http:// or https:// URL, or an object at an s3://, gs:// or az:// one (see
/// resolveRemoteUrl for the credentials it looks for; each request is signed). The constructor
/// makes the first request (the header), which also tells the size (Content-Range; no HEAD
/// request). Reads are served from the cache and fetch only missing blocks; prefetch fetches the
/// blocks of many ranges in parallel, merging neighbours. Every failure is an IOException naming
/// the URL without its credentials: HTTP 404, 401/403, other 4xx, 5xx and 429 once the retries are
/// spent, a server that ignores ranges for a file above maxWholeFileSize, a body shorter than its
/// range, a file that changed between requests (ETag, Last-Modified or size), timeouts and failed
/// connections. While a request is awaited or a retry waits, the reading thread's CancelScope is
/// asked every 50 ms at most; a read it stops throws Interrupt. Thread-safe.
class VD_SUPPORT_API HttpByteSource : public ByteSource {
 public:
  /// url: http(s)://[user:password@]host[:port]/path[?query], or any other isRemoteUrl.
  explicit HttpByteSource(const std::string& url, const HttpOptions& options = HttpOptions());
  HttpByteSource(const HttpByteSource&) = delete;
  HttpByteSource& operator=(const HttpByteSource&) = delete;
  ~HttpByteSource() override;

  uint64_t size() override;
  size_t readAt(uint64_t offset, void* dst, size_t n) override;
  /// Claims the missing blocks of the ranges and fetches them on a thread of the source while the
  /// caller goes on; reads of those blocks wait for them. Blocks claimed and not yet fetched stay
  /// under half the cache (the call waits for earlier prefetches to land before claiming more).
  /// The caller's CancelScope stops the fetch too. Failures are left for the reads that follow
  /// to report.
  void prefetch(const std::vector<std::pair<uint64_t, uint64_t>>& ranges) override;
  std::string name() const override;
  bool isLocal() const override { return false; }

  /// The URL without user, password and secret query items (an object store's URL as given).
  const URL& location() const;
  HttpStats stats() const;

  /// True for a text that starts with http:// or https:// (any letter case).
  static bool isHttpUrl(const std::string& text);

  class Impl;

 private:
  std::unique_ptr<Impl> impl;
};

/// A path or URL as it may be shown: a URL of any scheme without its user and password, and
/// without the query items options.secretQueryItems names (an http(s) URL exactly as
/// HttpByteSource::name() shows it); anything else unchanged.
VD_SUPPORT_API std::string displayLocation(const std::string& pathOrUrl, const HttpOptions& options = HttpOptions());

}  // namespace Support
}  // namespace Vandrel
