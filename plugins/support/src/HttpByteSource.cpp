#include <vandrel/support/HttpByteSource.h>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <map>
#include <mutex>

#include <vandrel/common/Exception.h>
#include <vandrel/support/Cancel.h>

#include "BlockCache.h"
#include "DiskBlockCache.h"
#include "HttpHeaders.h"

namespace Vandrel {
namespace Support {

namespace {

using Clock = std::chrono::steady_clock;

// An error body (a 404 page) is read to keep the connection usable, but not without end.
constexpr size_t kMaxErrorBody = 1024 * 1024;
// The start of an error body is kept for the object stores' error code.
constexpr size_t kKeptErrorBody = 4096;

void initCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// An object store's error code (": SignatureDoesNotMatch"), or nothing. Only the code: the rest of
// such a body may echo what was signed.
std::string storeCode(const std::string& body) {
  const std::string code = Http::storeErrorCode(body.data(), body.size());
  return code.empty() ? code : ": " + code;
}

uint64_t roundUp(uint64_t v, uint64_t unit) { return (v + unit - 1) / unit * unit; }

// Splits "user:password@" off the authority of a URL with "://" at schemeEnd; returns the URL
// without it, the user info (undecoded) in userInfo.
std::string withoutUserInfo(const std::string& url, size_t schemeEnd, std::string& userInfo) {
  std::string text = url;
  const size_t authority = schemeEnd + 3;
  const size_t authorityEnd = std::min(text.find_first_of("/?#", authority), text.size());
  const size_t at = authorityEnd == authority ? std::string::npos : text.rfind('@', authorityEnd - 1);
  userInfo.clear();
  if (at != std::string::npos && at >= authority) {
    userInfo = text.substr(authority, at - authority);
    text.erase(authority, at + 1 - authority);
  }
  return text;
}

bool isSecret(const std::string& name, const HttpOptions& options) {
  for (const std::string& s : options.secretQueryItems)
    if (equalNoCase(name, s)) return true;
  return false;
}

// An http(s) URL without user info and secret query items, as the library shows it.
URL cleanHttpUrl(const std::string& withoutUser, const HttpOptions& options) {
  URL location(withoutUser.c_str());
  std::vector<std::string> secret;
  for (const NVPair& item : location.getQuery())
    if (isSecret(item.name(), options)) secret.push_back(item.name());
  for (const std::string& name : secret) location.removeQueryItems(name.c_str());
  return location;
}

// The query items of any other URL, by text: those named secret are left out.
std::string withoutSecretItems(const std::string& url, const HttpOptions& options) {
  const size_t q = url.find('?');
  if (q == std::string::npos) return url;
  const size_t hash = url.find('#', q);
  const std::string query = url.substr(q + 1, hash == std::string::npos ? std::string::npos : hash - q - 1);
  std::string kept;
  size_t start = 0;
  while (start <= query.size()) {
    const size_t amp = std::min(query.find('&', start), query.size());
    const std::string item = query.substr(start, amp - start);
    if (!item.empty() && !isSecret(item.substr(0, item.find('=')), options)) kept += (kept.empty() ? "" : "&") + item;
    start = amp + 1;
  }
  return url.substr(0, q) + (kept.empty() ? "" : "?" + kept);
}

}  // namespace

std::string displayLocation(const std::string& pathOrUrl, const HttpOptions& options) {
  const size_t schemeEnd = pathOrUrl.find("://");
  if (schemeEnd == std::string::npos) return pathOrUrl;
  std::string userInfo;
  const std::string text = withoutUserInfo(pathOrUrl.substr(0, pathOrUrl.find('#')), schemeEnd, userInfo);
  if (HttpByteSource::isHttpUrl(text)) return cleanHttpUrl(text, options).toString();
  return withoutSecretItems(text, options);
}

bool HttpByteSource::isHttpUrl(const std::string& text) {
  auto startsWith = [&](const char* prefix) {
    const size_t n = std::strlen(prefix);
    return text.size() >= n && equalNoCase(text.substr(0, n), prefix);
  };
  return startsWith("http://") || startsWith("https://");
}

class HttpByteSource::Impl {
 public:
  Impl(const std::string& url, const HttpOptions& options);
  ~Impl();

  size_t readAt(uint64_t offset, void* dst, size_t n);
  void prefetch(const std::vector<std::pair<uint64_t, uint64_t>>& ranges);

  HttpOptions opt;
  RemoteTarget target;  // the request URL without user and password, which go to curl on their own
  std::string display;  // the location as text
  URL location;
  uint64_t fileSize = 0;
  std::atomic<uint64_t> requests{0}, bytes{0}, retries{0}, diskHits{0};

 private:
  // One ranged request, through all its attempts.
  struct Transfer {
    Impl* owner = nullptr;
    uint64_t first = 0;
    uint64_t length = 0;
    bool opening = false;  // the size is not known yet
    int attempt = 0;
    Clock::time_point retryAt{};
    Clock::time_point lastActivity{};
    CURL* easy = nullptr;
    bool done = false;
    // The current attempt's response.
    int status = 0;
    bool haveRange = false;
    Http::ContentRange range;
    bool haveLength = false;
    uint64_t contentLength = 0;
    std::string etag, lastModified;
    long retryAfterMs = -1;
    std::vector<uint8_t> body;
    size_t discarded = 0;
    std::string errorBody;     // the start of a body that is no answer
    std::string abortReason;   // a callback stopped the transfer for this reason
    std::exception_ptr error;  // what a callback caught (a failed allocation), rethrown by fetch
    char errorText[CURL_ERROR_SIZE] = {};
    // The headers of a signed attempt, which differ from one attempt to the next.
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> signedHeaders{nullptr, curl_slist_free_all};

    void resetResponse() {
      status = 0;
      haveRange = haveLength = false;
      range = Http::ContentRange();
      contentLength = 0;
      etag.clear();
      lastModified.clear();
      retryAfterMs = -1;
      body.clear();
      discarded = 0;
      errorBody.clear();
      abortReason.clear();
      errorText[0] = 0;
    }
  };

  // A multi handle with its easy handles; its connection cache keeps connections alive between
  // uses. Used by one thread at a time.
  struct Fetcher {
    CURLM* multi = nullptr;
    std::vector<CURL*> idle;
    std::vector<CURL*> all;
    ~Fetcher() {
      curl_multi_cleanup(multi);
      for (CURL* e : all) curl_easy_cleanup(e);
    }
  };

  // What one run of blocks brought: its bytes, or the whole file when the server ignored ranges.
  struct Run {
    uint64_t first = 0;
    uint64_t length = 0;
    std::vector<uint8_t> data;
    bool whole = false;
  };

  enum class Verdict { Ok, Retry, Fail };

  static size_t onHeader(char* line, size_t size, size_t count, void* user);
  static size_t onBody(char* data, size_t size, size_t count, void* user);
  static size_t takeHeader(Transfer& t, const char* line, size_t n);
  static size_t takeBody(Transfer& t, const char* data, size_t n);

  [[noreturn]] void fail(const std::string& reason, bool opening) const;
  std::unique_ptr<Fetcher> takeFetcher();
  void giveBack(std::unique_ptr<Fetcher> f);
  CURL* newEasy();
  void startAttempt(Fetcher& f, Transfer& t);
  Verdict judge(Transfer& t, CURLcode code, std::string& reason);
  bool checkValidators(const Transfer& t);
  void fetch(std::vector<Run>& runs, bool opening);
  std::vector<BlockCache::Block> fetchBlocks(const std::vector<uint64_t>& sorted, uint64_t pinnedBelow);
  void storeWholeFile(const std::vector<uint8_t>& file);
  BlockCache::Block blockOf(const std::vector<uint8_t>& data, size_t from, size_t n) const;
  void growHeader(uint64_t offset, size_t n);

  struct ListFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  };
  // Owned apart from the destructor, which does not run when the opening request fails.
  std::unique_ptr<curl_slist, ListFree> headerList;
  BlockCache cache;
  uint64_t blockSize;
  std::atomic<uint64_t> headerBlocks{0};
  uint64_t grownBlocks = 0;
  std::mutex growLock;
  std::atomic<bool> grown{false};
  std::mutex validatorLock;
  bool validatorsSet = false;
  std::string etag, lastModified;
  std::mutex poolLock;
  std::vector<std::unique_ptr<Fetcher>> pool;
  // The blocks kept between processes; null when off or when the server gives no ETag.
  std::unique_ptr<DiskBlockCache> disk;
  std::string diskKey;
};

HttpByteSource::Impl::Impl(const std::string& url, const HttpOptions& options)
    : opt(options), cache(options.cacheSize), blockSize(std::max<size_t>(options.blockSize, 512)) {
  initCurl();
  opt.maxConnections = std::max(1, opt.maxConnections);
  opt.maxRetries = std::max(0, opt.maxRetries);
  opt.maxRequestSize = std::max<size_t>(opt.maxRequestSize, blockSize);
  target = resolveRemoteUrl(url, opt.storeSettings);
  if (!target.user.empty() || !target.password.empty()) {
    opt.user = target.user;
    opt.password = target.password;
  }
  opt.headers.insert(opt.headers.end(), target.headers.begin(), target.headers.end());
  location = cleanHttpUrl(target.shown, opt);
  display = location.toString();

  for (const std::string& h : opt.headers) {
    curl_slist* next = curl_slist_append(headerList.get(), h.c_str());
    if (!next) throw OutOfMemoryException();
    headerList.release();
    headerList.reset(next);
  }

  // The first request: the header, which also tells the size.
  headerBlocks = roundUp(std::max<size_t>(opt.headerSize, 1), blockSize) / blockSize;
  grownBlocks = std::max<uint64_t>(headerBlocks, roundUp(opt.grownHeaderSize, blockSize) / blockSize);
  std::vector<Run> runs(1);
  runs[0].first = 0;
  runs[0].length = headerBlocks * blockSize;
  fetch(runs, true);
  if (runs[0].whole) {
    fileSize = runs[0].data.size();
    storeWholeFile(runs[0].data);
  } else {
    const std::vector<uint8_t>& data = runs[0].data;
    for (size_t from = 0, index = 0; from < data.size(); from += blockSize, ++index)
      cache.insert(index, blockOf(data, from, std::min<size_t>(blockSize, data.size() - from)), true);
    // Without an ETag a changed object could not be told from its old blocks.
    std::string folder = opt.cacheDir;
    if (folder.empty())
      if (const char* env = std::getenv("VD_CACHE_DIR")) folder = env;
    if (!folder.empty() && !etag.empty() && fileSize > headerBlocks * blockSize) {
      disk = std::make_unique<DiskBlockCache>(folder, opt.cacheDirSize);
      diskKey = DiskBlockCache::objectKey(display, etag, fileSize, blockSize);
    }
  }
}

HttpByteSource::Impl::~Impl() {
  pool.clear();  // before the header list the handles point to
}

void HttpByteSource::Impl::fail(const std::string& reason, bool opening) const {
  throw IOException((display + ": " + reason).c_str(), opening ? OpenError : ReadError);
}

BlockCache::Block HttpByteSource::Impl::blockOf(const std::vector<uint8_t>& data, size_t from, size_t n) const {
  return std::make_shared<const std::vector<uint8_t>>(data.begin() + static_cast<std::ptrdiff_t>(from),
                                                      data.begin() + static_cast<std::ptrdiff_t>(from + n));
}

void HttpByteSource::Impl::storeWholeFile(const std::vector<uint8_t>& file) {
  // The server sends everything for any range, so keep everything (it is small: maxWholeFileSize).
  for (size_t from = 0, index = 0; from < file.size(); from += blockSize, ++index)
    cache.insert(index, blockOf(file, from, std::min<size_t>(blockSize, file.size() - from)), true);
  headerBlocks = roundUp(file.size(), blockSize) / blockSize;
  grown = true;
}

std::unique_ptr<HttpByteSource::Impl::Fetcher> HttpByteSource::Impl::takeFetcher() {
  {
    std::lock_guard<std::mutex> hold(poolLock);
    if (!pool.empty()) {
      std::unique_ptr<Fetcher> f = std::move(pool.back());
      pool.pop_back();
      return f;
    }
  }
  auto f = std::make_unique<Fetcher>();
  f->multi = curl_multi_init();
  if (!f->multi) throw OutOfMemoryException();
  curl_multi_setopt(f->multi, CURLMOPT_MAXCONNECTS, static_cast<long>(opt.maxConnections));
  return f;
}

void HttpByteSource::Impl::giveBack(std::unique_ptr<Fetcher> f) {
  std::lock_guard<std::mutex> hold(poolLock);
  // Idle fetchers keep their connections open; a few are enough.
  if (pool.size() < static_cast<size_t>(opt.maxConnections)) pool.push_back(std::move(f));
}

CURL* HttpByteSource::Impl::newEasy() {
  CURL* e = curl_easy_init();
  if (!e) throw OutOfMemoryException();
  curl_easy_setopt(e, CURLOPT_URL, target.requestUrl.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, target.followRedirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, opt.connectTimeoutMs);
  if (opt.requestTimeoutMs > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, opt.requestTimeoutMs);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, opt.verifyPeer ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, opt.verifyPeer ? 2L : 0L);
  if (!opt.caBundle.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, opt.caBundle.c_str());
  if (!opt.user.empty() || !opt.password.empty()) {
    // Basic only, so that no request is spent on a challenge; never sent to another host.
    curl_easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(e, CURLOPT_USERNAME, opt.user.c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, opt.password.c_str());
  }
  if (headerList) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headerList.get());
  curl_easy_setopt(e, CURLOPT_USERAGENT, "vd_common");
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::onBody);
  return e;
}

// curl's callbacks return 0 to stop the transfer; nothing may unwind through curl's C frames.
size_t HttpByteSource::Impl::onHeader(char* line, size_t size, size_t count, void* user) {
  Transfer& t = *static_cast<Transfer*>(user);
  try {
    return takeHeader(t, line, size * count);
  } catch (...) {
    if (!t.error) t.error = std::current_exception();
    return 0;
  }
}

size_t HttpByteSource::Impl::onBody(char* data, size_t size, size_t count, void* user) {
  Transfer& t = *static_cast<Transfer*>(user);
  try {
    return takeBody(t, data, size * count);
  } catch (...) {
    if (!t.error) t.error = std::current_exception();
    return 0;
  }
}

size_t HttpByteSource::Impl::takeHeader(Transfer& t, const char* line, size_t n) {
  t.lastActivity = Clock::now();
  int status = 0;
  std::string name, value;
  if (Http::parseStatusLine(line, n, status)) {
    // A new response begins (after a redirect or an interim answer).
    t.resetResponse();
    t.status = status;
  } else if (Http::splitHeaderLine(line, n, name, value)) {
    if (name == "content-range") {
      t.haveRange = Http::parseContentRange(value.data(), value.size(), t.range);
    } else if (name == "content-length") {
      t.haveLength = Http::parseUnsigned(value.data(), value.size(), t.contentLength);
    } else if (name == "etag") {
      t.etag = value;
    } else if (name == "last-modified") {
      t.lastModified = value;
    } else if (name == "retry-after") {
      t.retryAfterMs = Http::parseRetryAfter(value.data(), value.size());
    }
  }
  return n;
}

size_t HttpByteSource::Impl::takeBody(Transfer& t, const char* data, size_t n) {
  t.lastActivity = Clock::now();
  const HttpOptions& opt = t.owner->opt;
  if (t.status == 206) {
    // Never more than was asked for, whatever the server sends.
    if (t.body.empty()) t.body.reserve(static_cast<size_t>(t.length));
    if (t.body.size() + n > t.length) {
      t.abortReason = "the server sent more than the range asked for";
      return 0;
    }
  } else if (t.status == 200) {
    if ((t.haveLength && t.contentLength > opt.maxWholeFileSize) || t.body.size() + n > opt.maxWholeFileSize) {
      t.abortReason = "the server ignores byte ranges and the file is larger than " +
                      std::to_string(opt.maxWholeFileSize) + " bytes; it is not downloaded whole";
      return 0;
    }
  } else {
    t.errorBody.append(data, std::min(n, kKeptErrorBody - std::min(kKeptErrorBody, t.errorBody.size())));
    t.discarded += n;
    return t.discarded > kMaxErrorBody ? 0 : n;
  }
  t.body.insert(t.body.end(), data, data + n);
  t.owner->bytes += n;
  return n;
}

void HttpByteSource::Impl::startAttempt(Fetcher& f, Transfer& t) {
  const std::string range = std::to_string(t.first) + "-" + std::to_string(t.first + t.length - 1);
  t.signedHeaders.reset();
  if (target.signer) {
    // A fresh signature for every attempt: it covers the time it is sent at.
    auto append = [&](const std::string& line) {
      curl_slist* next = curl_slist_append(t.signedHeaders.get(), line.c_str());
      if (!next) throw OutOfMemoryException();
      t.signedHeaders.release();
      t.signedHeaders.reset(next);
    };
    for (const std::string& h : opt.headers) append(h);
    for (const std::string& h : target.signer->sign(target.requestUrl, "bytes=" + range, std::time(nullptr))) append(h);
  }
  if (f.idle.empty()) {
    f.all.reserve(f.all.size() + 1);
    CURL* e = newEasy();
    f.all.push_back(e);
    f.idle.push_back(e);
  }
  t.easy = f.idle.back();
  f.idle.pop_back();
  t.resetResponse();
  ++t.attempt;
  t.lastActivity = Clock::now();
  curl_easy_setopt(t.easy, CURLOPT_RANGE, range.c_str());  // copied by curl
  if (t.signedHeaders) curl_easy_setopt(t.easy, CURLOPT_HTTPHEADER, t.signedHeaders.get());
  curl_easy_setopt(t.easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(t.easy, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(t.easy, CURLOPT_ERRORBUFFER, t.errorText);
  ++requests;
  if (curl_multi_add_handle(f.multi, t.easy) != CURLM_OK) {
    f.idle.push_back(t.easy);
    t.easy = nullptr;
    throw OutOfMemoryException();
  }
}

bool HttpByteSource::Impl::checkValidators(const Transfer& t) {
  std::lock_guard<std::mutex> hold(validatorLock);
  if (!validatorsSet) {
    validatorsSet = true;
    etag = t.etag;
    lastModified = t.lastModified;
    return true;
  }
  if (!etag.empty() && !t.etag.empty()) return etag == t.etag;
  if (!lastModified.empty() && !t.lastModified.empty()) return lastModified == t.lastModified;
  return true;
}

HttpByteSource::Impl::Verdict HttpByteSource::Impl::judge(Transfer& t, CURLcode code, std::string& reason) {
  const char* changed = "the file changed on the server between requests";
  if (!t.abortReason.empty()) {
    reason = t.abortReason;
    return Verdict::Fail;
  }
  if (code != CURLE_OK) {
    const std::string detail = t.errorText[0] ? t.errorText : curl_easy_strerror(code);
    switch (code) {
      case CURLE_PARTIAL_FILE:
        reason = "the connection dropped after " + std::to_string(t.body.size()) + " of " +
                 std::to_string(t.contentLength) + " bytes";
        return Verdict::Retry;
      case CURLE_OPERATION_TIMEDOUT: reason = "timed out (" + detail + ")"; return Verdict::Retry;
      case CURLE_COULDNT_CONNECT:
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
      case CURLE_GOT_NOTHING:
      case CURLE_HTTP2:
      case CURLE_HTTP2_STREAM: reason = "connection failed (" + detail + ")"; return Verdict::Retry;
      default: reason = detail; return Verdict::Fail;
    }
  }
  switch (t.status) {
    case 206: {
      if (!t.haveRange || t.range.unsatisfied) {
        reason = "a partial answer without a valid Content-Range";
        return Verdict::Fail;
      }
      if (!t.range.totalKnown) {
        reason = "the server does not tell the file's size";
        return Verdict::Fail;
      }
      if (!t.opening && t.range.total != fileSize) {
        reason = changed;
        return Verdict::Fail;
      }
      const uint64_t end = std::min(t.first + t.length, t.range.total);
      if (t.range.first != t.first || t.range.last + 1 != end) {
        reason = "the server answered the bytes " + std::to_string(t.range.first) + "-" + std::to_string(t.range.last) +
                 " for " + std::to_string(t.first) + "-" + std::to_string(end - 1);
        return Verdict::Fail;
      }
      if (t.body.size() != end - t.first) {
        reason = "a short body: " + std::to_string(t.body.size()) + " of " + std::to_string(end - t.first) + " bytes";
        return Verdict::Fail;
      }
      break;
    }
    case 200:
      if (t.haveLength && t.contentLength != t.body.size()) {
        reason = "a short body: " + std::to_string(t.body.size()) + " of " + std::to_string(t.contentLength) + " bytes";
        return Verdict::Fail;
      }
      if (!t.opening && t.body.size() != fileSize) {
        reason = changed;
        return Verdict::Fail;
      }
      break;
    case 416:
      if (t.opening && t.haveRange && t.range.unsatisfied) break;  // an empty file
      reason = t.opening ? "range not satisfiable (HTTP 416)" : changed;
      return Verdict::Fail;
    case 401: reason = "authentication required (HTTP 401" + storeCode(t.errorBody) + ")"; return Verdict::Fail;
    case 403: reason = "access denied (HTTP 403" + storeCode(t.errorBody) + ")"; return Verdict::Fail;
    case 404: reason = "not found (HTTP 404" + storeCode(t.errorBody) + ")"; return Verdict::Fail;
    case 429: reason = "too many requests (HTTP 429)"; return Verdict::Retry;
    default:
      reason = "HTTP status " + std::to_string(t.status) + storeCode(t.errorBody);
      return t.status >= 500 && t.status <= 599 ? Verdict::Retry : Verdict::Fail;
  }
  if (!checkValidators(t)) {
    reason = changed;
    return Verdict::Fail;
  }
  return Verdict::Ok;
}

void HttpByteSource::Impl::fetch(std::vector<Run>& runs, bool opening) {
  std::unique_ptr<Fetcher> f = takeFetcher();
  std::vector<Transfer> ts(runs.size());
  for (size_t k = 0; k < runs.size(); ++k) {
    ts[k].owner = this;
    ts[k].first = runs[k].first;
    ts[k].length = runs[k].length;
    ts[k].opening = opening;
  }
  // Whatever happens, no easy handle stays in the multi handle once this returns.
  struct Detach {
    Fetcher& f;
    std::vector<Transfer>& ts;
    ~Detach() {
      for (Transfer& t : ts)
        if (t.easy) {
          curl_multi_remove_handle(f.multi, t.easy);
          f.idle.push_back(t.easy);
          t.easy = nullptr;
        }
    }
  };
  {
    Detach detach{*f, ts};
    size_t remaining = ts.size();
    int running = 0;
    while (remaining > 0) {
      // A stalled server or a long retry pause must not outlast a Ctrl-C: this runs at least
      // every 50 ms.
      if (CancelScope::requested()) throw Interrupt();
      const Clock::time_point now = Clock::now();
      for (Transfer& t : ts) {
        if (running >= opt.maxConnections) break;
        if (!t.done && !t.easy && t.retryAt <= now) {
          startAttempt(*f, t);
          ++running;
        }
      }
      int still = 0;
      curl_multi_perform(f->multi, &still);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(f->multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Transfer* t = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
        const CURLcode code = msg->data.result;
        curl_multi_remove_handle(f->multi, t->easy);
        f->idle.push_back(t->easy);
        t->easy = nullptr;
        --running;
        if (t->error) std::rethrow_exception(t->error);
        std::string reason;
        const Verdict v = judge(*t, code, reason);
        if (v == Verdict::Ok) {
          t->done = true;
          --remaining;
        } else if (v == Verdict::Retry && t->attempt <= opt.maxRetries) {
          ++retries;
          long delay = opt.retryDelayMs;
          for (int i = 1; i < t->attempt && delay < opt.maxRetryDelayMs; ++i) delay *= 2;
          delay = std::max(delay, t->retryAfterMs);
          delay = std::max(0L, std::min(delay, opt.maxRetryDelayMs));
          t->retryAt = Clock::now() + std::chrono::milliseconds(delay);
        } else {
          fail(reason + (t->attempt > 1 ? " after " + std::to_string(t->attempt) + " attempts" : ""), opening);
        }
      }
      // A request that has received nothing for too long is dropped and tried again.
      const Clock::time_point later = Clock::now();
      for (Transfer& t : ts) {
        if (!t.easy || later - t.lastActivity < std::chrono::milliseconds(opt.stallTimeoutMs)) continue;
        curl_multi_remove_handle(f->multi, t.easy);
        f->idle.push_back(t.easy);
        t.easy = nullptr;
        --running;
        const std::string reason = "no data for " + std::to_string(opt.stallTimeoutMs) + " ms";
        if (t.attempt > opt.maxRetries)
          fail(reason + (t.attempt > 1 ? " after " + std::to_string(t.attempt) + " attempts" : ""), opening);
        ++retries;
        t.retryAt = later;
      }
      if (remaining == 0) break;
      // Wake for activity, a retry falling due or the next stall check.
      long waitMs = 50;
      if (running == 0) {
        Clock::time_point next = Clock::time_point::max();
        for (const Transfer& t : ts)
          if (!t.done) next = std::min(next, t.retryAt);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        waitMs = std::max<long>(0, std::min<long>(waitMs, static_cast<long>(ms)));
      }
      if (waitMs > 0) curl_multi_poll(f->multi, nullptr, 0, static_cast<int>(waitMs), nullptr);
    }
  }
  for (size_t k = 0; k < runs.size(); ++k) {
    Transfer& t = ts[k];
    if (opening) {
      if (t.status == 206) fileSize = t.range.total;
      if (t.status == 416) fileSize = t.range.total;
    }
    runs[k].whole = t.status == 200;
    runs[k].data = std::move(t.body);
  }
  giveBack(std::move(f));
}

std::vector<BlockCache::Block> HttpByteSource::Impl::fetchBlocks(const std::vector<uint64_t>& sorted,
                                                                 uint64_t pinnedBelow) {
  std::vector<BlockCache::Block> out(sorted.size());
  // What the disk has is not fetched; the rest goes out in runs of neighbours.
  std::vector<size_t> wanted;  // positions in sorted
  for (size_t k = 0; k < sorted.size(); ++k) {
    std::vector<uint8_t> bytes;
    const uint64_t index = sorted[k];
    const size_t n =
        static_cast<size_t>(std::min<uint64_t>(blockSize, fileSize - std::min(fileSize, index * blockSize)));
    if (disk && n > 0 && disk->load(diskKey, index, n, bytes)) {
      out[k] = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
      cache.insert(index, out[k], index < pinnedBelow);
      ++diskHits;
    } else {
      wanted.push_back(k);
    }
  }
  std::vector<Run> runs;
  std::vector<size_t> runStart;  // the run's first position in wanted
  const uint64_t maxBlocks = std::max<uint64_t>(1, opt.maxRequestSize / blockSize);
  for (size_t k = 0; k < wanted.size();) {
    size_t j = k + 1;
    while (j < wanted.size() && sorted[wanted[j]] == sorted[wanted[j - 1]] + 1 &&
           sorted[wanted[j]] - sorted[wanted[k]] < maxBlocks)
      ++j;
    Run r;
    r.first = sorted[wanted[k]] * blockSize;
    r.length = std::min<uint64_t>((sorted[wanted[j - 1]] + 1) * blockSize, fileSize) - r.first;
    runs.push_back(std::move(r));
    runStart.push_back(k);
    k = j;
  }
  if (runs.empty()) return out;
  fetch(runs, false);
  for (size_t q = 0; q < runs.size(); ++q) {
    Run& r = runs[q];
    if (r.whole) storeWholeFile(r.data);
    const uint64_t firstIndex = r.first / blockSize;
    size_t w = runStart[q];
    for (uint64_t from = 0; from < r.length; from += blockSize, ++w) {
      const uint64_t index = firstIndex + from / blockSize;
      const size_t n = static_cast<size_t>(std::min<uint64_t>(blockSize, r.length - from));
      BlockCache::Block b = blockOf(r.data, static_cast<size_t>(from + (r.whole ? r.first : 0)), n);
      if (!r.whole) {
        cache.insert(index, b, index < pinnedBelow);
        if (disk) disk->store(diskKey, index, b->data(), b->size());
      }
      out[wanted[w]] = std::move(b);
    }
  }
  return out;
}

void HttpByteSource::Impl::growHeader(uint64_t offset, size_t n) {
  if (grown || offset >= grownBlocks * blockSize || offset + n <= headerBlocks * blockSize) return;
  std::lock_guard<std::mutex> hold(growLock);
  if (grown) return;
  grown = true;
  // The directories go on past the first request: bring the grown header, and the rest of this
  // read with it, in one request.
  const uint64_t end = std::min(std::max(grownBlocks * blockSize, offset + n), fileSize);
  std::vector<uint64_t> wanted;
  for (uint64_t i = headerBlocks; i * blockSize < end; ++i) wanted.push_back(i);
  // Fetch from the first missing block to the end in one piece, even over cached blocks.
  std::vector<uint64_t> claimed = cache.claimMissing(wanted, wanted.size());
  if (claimed.empty()) return;
  std::vector<uint64_t> span;
  for (uint64_t i = claimed.front(); i <= claimed.back(); ++i) span.push_back(i);
  try {
    fetchBlocks(span, grownBlocks);
  } catch (...) {
    cache.release(claimed);
    throw;
  }
  headerBlocks = grownBlocks;
}

size_t HttpByteSource::Impl::readAt(uint64_t offset, void* dst, size_t n) {
  if (offset >= fileSize || n == 0) return 0;
  n = static_cast<size_t>(std::min<uint64_t>(n, fileSize - offset));
  growHeader(offset, n);
  const uint64_t b0 = offset / blockSize;
  const uint64_t b1 = (offset + n - 1) / blockSize;
  std::vector<BlockCache::Block> blocks(static_cast<size_t>(b1 - b0 + 1));
  // A block another thread fetched may be evicted before this one copies it, so look again a few
  // times, then fetch what is still missing without waiting for anyone.
  for (int pass = 0; pass < 4; ++pass) {
    std::vector<uint64_t> want;
    for (uint64_t i = b0; i <= b1; ++i)
      if (!blocks[static_cast<size_t>(i - b0)]) want.push_back(i);
    if (want.empty()) break;
    if (pass == 3) {
      std::vector<BlockCache::Block> got = fetchBlocks(want, headerBlocks);
      for (size_t k = 0; k < want.size(); ++k) blocks[static_cast<size_t>(want[k] - b0)] = got[k];
      break;
    }
    std::vector<BlockCache::Block> found;
    std::vector<uint64_t> claimed, pending;
    cache.lookup(want, found, claimed, pending);
    for (size_t k = 0; k < want.size(); ++k)
      if (found[k]) blocks[static_cast<size_t>(want[k] - b0)] = found[k];
    if (!claimed.empty()) {
      std::vector<BlockCache::Block> got;
      try {
        got = fetchBlocks(claimed, headerBlocks);
      } catch (...) {
        cache.release(claimed);
        throw;
      }
      cache.release(claimed);  // blocks of a whole-file answer end their claims here
      for (size_t k = 0; k < claimed.size(); ++k) blocks[static_cast<size_t>(claimed[k] - b0)] = got[k];
    }
    if (!pending.empty()) {
      std::vector<BlockCache::Block> got = cache.wait(pending);
      for (size_t k = 0; k < pending.size(); ++k) blocks[static_cast<size_t>(pending[k] - b0)] = got[k];
    }
  }
  uint8_t* out = static_cast<uint8_t*>(dst);
  size_t copied = 0;
  for (uint64_t i = b0; i <= b1; ++i) {
    const std::vector<uint8_t>& b = *blocks[static_cast<size_t>(i - b0)];
    const uint64_t blockStart = i * blockSize;
    const size_t from = static_cast<size_t>(std::max(offset, blockStart) - blockStart);
    const size_t to = static_cast<size_t>(std::min<uint64_t>(offset + n, blockStart + b.size()) - blockStart);
    if (to <= from) break;
    std::memcpy(out + copied, b.data() + from, to - from);
    copied += to - from;
  }
  return copied;
}

void HttpByteSource::Impl::prefetch(const std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
  std::vector<uint64_t> indexes;
  for (const auto& r : ranges) {
    if (r.second == 0 || r.first >= fileSize) continue;
    const uint64_t end = std::min(fileSize, r.first + std::min(r.second, fileSize - r.first));
    for (uint64_t i = r.first / blockSize; i * blockSize < end; ++i) indexes.push_back(i);
  }
  std::sort(indexes.begin(), indexes.end());
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
  const size_t maxBlocks = std::max<size_t>(1, opt.cacheSize / 2 / blockSize);
  const std::vector<uint64_t> claimed = cache.claimMissing(indexes, maxBlocks);
  if (claimed.empty()) return;
  // Close neighbours are fetched together, the blocks between them included.
  const uint64_t gapBlocks = opt.mergeGap / blockSize;
  std::vector<uint64_t> span;
  for (size_t k = 0; k < claimed.size(); ++k) {
    if (k > 0 && claimed[k] - claimed[k - 1] - 1 <= gapBlocks)
      for (uint64_t i = claimed[k - 1] + 1; i < claimed[k]; ++i) span.push_back(i);
    span.push_back(claimed[k]);
  }
  // The claims end on every path, or readers of these blocks would wait for them forever.
  struct Release {
    BlockCache& cache;
    const std::vector<uint64_t>& claimed;
    ~Release() { cache.release(claimed); }
  } release{cache, claimed};
  try {
    fetchBlocks(span, headerBlocks);
  } catch (const Interrupt&) {
    throw;
  } catch (const Exception&) {
    // A hint only: the reads that follow fetch again and report what is wrong.
  }
}

HttpByteSource::HttpByteSource(const std::string& url, const HttpOptions& options)
    : impl(std::make_unique<Impl>(url, options)) {}

HttpByteSource::~HttpByteSource() = default;

uint64_t HttpByteSource::size() { return impl->fileSize; }

size_t HttpByteSource::readAt(uint64_t offset, void* dst, size_t n) { return impl->readAt(offset, dst, n); }

void HttpByteSource::prefetch(const std::vector<std::pair<uint64_t, uint64_t>>& ranges) { impl->prefetch(ranges); }

std::string HttpByteSource::name() const { return impl->display; }

const URL& HttpByteSource::location() const { return impl->location; }

HttpStats HttpByteSource::stats() const {
  HttpStats s;
  s.requests = impl->requests;
  s.bytes = impl->bytes;
  s.retries = impl->retries;
  s.diskHits = impl->diskHits;
  return s;
}

}  // namespace Support
}  // namespace Vandrel
