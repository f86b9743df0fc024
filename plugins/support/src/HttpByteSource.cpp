#include <vandrel/support/HttpByteSource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <vandrel/common/Exception.h>
#include <vandrel/support/Cancel.h>

#include "BlockCache.h"
#include "DiskBlockCache.h"
#include "HttpTransport.h"

namespace Vandrel {
namespace Support {

namespace {

// ASCII only, so that the result does not depend on the process's locale as tolower would.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Smallest multiple of unit not below v: with a unit of 512, 1000 gives 1024 and 0 stays 0. unit
// must not be 0, which the lower limit on blockSize ensures.
uint64_t roundUp(uint64_t v, uint64_t unit) { return (v + unit - 1) / unit * unit; }

long cacheMaxAge(const HttpOptions& o) {
  if (o.cacheMaxAge >= 0) return o.cacheMaxAge;
  const char* env = std::getenv("VD_CACHE_MAX_AGE");
  if (!env || !*env) return 0;
  char* end = nullptr;
  const long v = std::strtol(env, &end, 10);
  return *end == 0 && v > 0 ? v : 0;
}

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
  std::atomic<uint64_t> diskHits{0};
  std::unique_ptr<HttpTransport> transport;  // requests, retries, stalls

 private:
  // What one run of blocks brought: its bytes, or the whole file when the server ignored ranges.
  struct Run {
    uint64_t first = 0;
    uint64_t length = 0;
    std::vector<uint8_t> data;
    bool whole = false;
  };

  static size_t onHeader(char* line, size_t size, size_t count, void* user);
  static size_t onBody(char* data, size_t size, size_t count, void* user);

  HttpTransport::Verdict check(const HttpTransport::Request& r, std::string& reason);
  HttpTransport::Verdict judge(const HttpTransport::Request& r, std::string& reason);
  bool checkValidators(const HttpTransport::Request& r);
  // done, when given, is called for each run as it lands (on the fetching thread).
  void fetch(std::vector<Run>& runs, bool opening, const std::function<void(size_t, Run&)>& done = nullptr);
  std::vector<BlockCache::Block> fetchBlocks(const std::vector<uint64_t>& sorted, uint64_t pinnedBelow);
  void storeWholeFile(const std::vector<uint8_t>& file);
  BlockCache::Block blockOf(const std::vector<uint8_t>& data, size_t from, size_t n) const;
  void growHeader(uint64_t offset, size_t n);
  bool openFromDisk(long maxAge);

  BlockCache cache;
  uint64_t blockSize;
  std::atomic<uint64_t> headerBlocks{0};
  uint64_t grownBlocks = 0;
  std::mutex growLock;
  std::atomic<bool> grown{false};
  std::mutex validatorLock;
  bool validatorsSet = false;
  std::string etag, lastModified;
  // Prefetches run one after another on a thread of the source's own, so that the caller goes on
  // decoding what it has while the next ranges arrive.
  struct Ahead {
    std::vector<uint64_t> claimed;
    std::function<bool()> cancel;  // the asking thread's interrupt
  };
  void fetchAhead();
  std::mutex aheadLock;
  std::condition_variable aheadChanged;
  std::deque<Ahead> aheadQueue;
  size_t aheadBlocks = 0;  // claimed by queued or running prefetches
  std::atomic<bool> stopping{false};
  std::thread aheadThread;
  // The blocks kept between processes; null when off or when the server gives no ETag.
  std::unique_ptr<DiskBlockCache> disk;
  std::string diskKey;
};

HttpByteSource::Impl::Impl(const std::string& url, const HttpOptions& options)
    : opt(options), cache(options.cacheSize), blockSize(std::max<size_t>(options.blockSize, 512)) {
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
  transport = std::make_unique<HttpTransport>(opt, target, display);

  headerBlocks = roundUp(std::max<size_t>(opt.headerSize, 1), blockSize) / blockSize;
  grownBlocks = std::max<uint64_t>(headerBlocks, roundUp(opt.grownHeaderSize, blockSize) / blockSize);
  std::string folder = opt.cacheDir;
  if (folder.empty())
    if (const char* env = std::getenv("VD_CACHE_DIR")) folder = env;
  if (!folder.empty()) disk = std::make_unique<DiskBlockCache>(folder, opt.cacheDirSize);
  if (disk && openFromDisk(cacheMaxAge(opt))) return;

  // The first request: the header, which also tells the size.
  std::vector<Run> runs(1);
  runs[0].first = 0;
  runs[0].length = headerBlocks * blockSize;
  fetch(runs, true);
  if (runs[0].whole) {
    fileSize = runs[0].data.size();
    storeWholeFile(runs[0].data);
    disk.reset();
    return;
  }
  const std::vector<uint8_t>& data = runs[0].data;
  for (size_t from = 0, index = 0; from < data.size(); from += blockSize, ++index)
    cache.insert(index, blockOf(data, from, std::min<size_t>(blockSize, data.size() - from)), true);
  // Without an ETag a changed object could not be told from its old blocks; a file the header
  // holds whole has nothing more to keep.
  if (!disk || etag.empty() || fileSize <= headerBlocks * blockSize) {
    disk.reset();
    return;
  }
  diskKey = DiskBlockCache::objectKey(display, etag, fileSize, blockSize);
  for (size_t from = 0, index = 0; from < data.size(); from += blockSize, ++index)
    disk->store(diskKey, index, data.data() + from, std::min<size_t>(blockSize, data.size() - from));
  disk->storeRecord(display, DiskBlockCache::Record{etag, fileSize, static_cast<int64_t>(std::time(nullptr))});
}

bool HttpByteSource::Impl::openFromDisk(long maxAge) {
  if (maxAge <= 0) return false;
  DiskBlockCache::Record r;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // A record from the future (the clock was set back) is not trusted either.
  if (!disk->loadRecord(display, r) || r.checked > now + 60 || now - r.checked > maxAge ||
      r.size <= headerBlocks * blockSize)
    return false;
  const std::string key = DiskBlockCache::objectKey(display, r.etag, r.size, blockSize);
  std::vector<std::pair<uint64_t, BlockCache::Block>> header;
  for (uint64_t i = 0; i < headerBlocks; ++i) {
    std::vector<uint8_t> bytes;
    if (!disk->load(key, i, static_cast<size_t>(blockSize), bytes)) return false;
    header.emplace_back(i, std::make_shared<const std::vector<uint8_t>>(std::move(bytes)));
  }
  fileSize = r.size;
  etag = r.etag;
  validatorsSet = true;
  diskKey = key;
  diskHits += headerBlocks;
  cache.insert(std::move(header), headerBlocks);
  return true;
}

HttpByteSource::Impl::~Impl() {
  {
    std::lock_guard<std::mutex> hold(aheadLock);
    stopping = true;
  }
  aheadChanged.notify_all();
  if (aheadThread.joinable()) aheadThread.join();
}

// Copies the bytes, so that one cached block does not keep the buffer of its whole run in memory.
BlockCache::Block HttpByteSource::Impl::blockOf(const std::vector<uint8_t>& data, size_t from, size_t n) const {
  return std::make_shared<const std::vector<uint8_t>>(data.begin() + static_cast<std::ptrdiff_t>(from),
                                                      data.begin() + static_cast<std::ptrdiff_t>(from + n));
}

void HttpByteSource::Impl::storeWholeFile(const std::vector<uint8_t>& file) {
  // The server sends everything for any range, so keep everything (it is small: maxWholeFileSize).
  for (size_t from = 0, index = 0; from < file.size(); from += blockSize, ++index)
    cache.insert(index, blockOf(file, from, std::min<size_t>(blockSize, file.size() - from)), true);
  // Everything is pinned now, so growHeader has nothing left to do and is switched off.
  headerBlocks = roundUp(file.size(), blockSize) / blockSize;
  grown = true;
}

bool HttpByteSource::Impl::checkValidators(const HttpTransport::Request& t) {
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

void HttpByteSource::Impl::fetch(std::vector<Run>& runs, bool opening, const std::function<void(size_t, Run&)>& done) {
  std::vector<HttpTransport::Request> requests(runs.size());
  for (size_t k = 0; k < runs.size(); ++k) {
    requests[k].first = runs[k].first;
    requests[k].length = runs[k].length;
    requests[k].opening = opening;
  }
  auto take = [&](size_t k, HttpTransport::Request& r) {
    if (opening && (r.status == 206 || r.status == 416)) fileSize = r.range.total;
    runs[k].whole = r.status == 200;
    runs[k].data = std::move(r.body);
  };
  HttpTransport::Done landed;
  if (done)
    landed = [&](size_t k, HttpTransport::Request& r) {
      take(k, r);
      done(k, runs[k]);
    };
  transport->fetch(
      requests, [this](const HttpTransport::Request& r, std::string& reason) { return check(r, reason); }, landed);
  if (!done)
    for (size_t k = 0; k < runs.size(); ++k) take(k, requests[k]);
}

HttpTransport::Verdict HttpByteSource::Impl::check(const HttpTransport::Request& r, std::string& reason) {
  const HttpTransport::Verdict verdict = judge(r, reason);
  // The next process asks the server instead of trusting what this one was told.
  if (verdict == HttpTransport::Verdict::Fail && disk) disk->dropRecord(display);
  return verdict;
}

HttpTransport::Verdict HttpByteSource::Impl::judge(const HttpTransport::Request& r, std::string& reason) {
  const char* changed = "the file changed on the server between requests";
  switch (r.status) {
    case 206:
      if (!r.opening && r.range.total != fileSize) {
        reason = changed;
        return HttpTransport::Verdict::Fail;
      }
      break;
    case 200:
      if (!r.opening && r.body.size() != fileSize) {
        reason = changed;
        return HttpTransport::Verdict::Fail;
      }
      break;
    default:                                                       // 416
      if (r.opening && r.haveRange && r.range.unsatisfied) break;  // an empty file
      reason = r.opening ? "range not satisfiable (HTTP 416)" : changed;
      return HttpTransport::Verdict::Fail;
  }
  if (!checkValidators(r)) {
    reason = changed;
    return HttpTransport::Verdict::Fail;
  }
  return HttpTransport::Verdict::Ok;
}

std::vector<BlockCache::Block> HttpByteSource::Impl::fetchBlocks(const std::vector<uint64_t>& sorted,
                                                                 uint64_t pinnedBelow) {
  std::vector<BlockCache::Block> out(sorted.size());
  // What the disk has is not fetched; the rest goes out in runs of neighbours.
  std::vector<size_t> wanted;  // positions in sorted
  std::vector<std::pair<uint64_t, BlockCache::Block>> fromDisk;
  for (size_t k = 0; k < sorted.size(); ++k) {
    std::vector<uint8_t> bytes;
    const uint64_t index = sorted[k];
    const size_t n =
        static_cast<size_t>(std::min<uint64_t>(blockSize, fileSize - std::min(fileSize, index * blockSize)));
    if (disk && n > 0 && disk->load(diskKey, index, n, bytes)) {
      out[k] = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
      fromDisk.emplace_back(index, out[k]);
      ++diskHits;
    } else {
      wanted.push_back(k);
    }
    // A run of neighbours (a tile, a row of tiles) enters the cache as soon as it is read, so
    // that its readers go on while the next run is read.
    if (!fromDisk.empty() && (k + 1 == sorted.size() || sorted[k + 1] != index + 1 || !out[k])) {
      cache.insert(std::move(fromDisk), pinnedBelow);
      fromDisk.clear();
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
  // Each run's blocks enter the cache as its request lands, so that readers waiting for them
  // (decoders on the pool) go on while the other requests are still on their way.
  fetch(runs, false, [&](size_t q, Run& r) {
    if (r.whole) storeWholeFile(r.data);
    const uint64_t firstIndex = r.first / blockSize;
    size_t w = runStart[q];
    std::vector<std::pair<uint64_t, BlockCache::Block>> fetched;
    for (uint64_t from = 0; from < r.length; from += blockSize, ++w) {
      const uint64_t index = firstIndex + from / blockSize;
      const size_t n = static_cast<size_t>(std::min<uint64_t>(blockSize, r.length - from));
      BlockCache::Block b = blockOf(r.data, static_cast<size_t>(from + (r.whole ? r.first : 0)), n);
      if (!r.whole) fetched.emplace_back(index, b);
      out[wanted[w]] = std::move(b);
    }
    r.data = std::vector<uint8_t>();
    const std::vector<std::pair<uint64_t, BlockCache::Block>> kept = disk ? fetched : decltype(fetched)();
    cache.insert(std::move(fetched), pinnedBelow);
    for (const auto& b : kept) disk->store(diskKey, b.first, b.second->data(), b.second->size());
  });
  return out;
}

// Acts on the first read that starts below the grown size and ends past the pinned header. Reads
// inside the header, or starting beyond the grown size, leave it for later.
void HttpByteSource::Impl::growHeader(uint64_t offset, size_t n) {
  if (grown || offset >= grownBlocks * blockSize || offset + n <= headerBlocks * blockSize) return;
  std::lock_guard<std::mutex> hold(growLock);
  if (grown) return;
  // Set before the fetch, so that other threads go on without queueing for growLock, and a failed
  // growth is not repeated.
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
    // Blocks from grownBlocks on are cached but stay evictable. On success the inserts end the
    // claims, so only the failure path has to release them.
    fetchBlocks(span, grownBlocks);
  } catch (...) {
    cache.release(claimed);
    throw;
  }
  headerBlocks = grownBlocks;
}

// n is cut at the end of the file, and a read starting there or later returns 0; a failed fetch
// throws.
size_t HttpByteSource::Impl::readAt(uint64_t offset, void* dst, size_t n) {
  if (offset >= fileSize || n == 0) return 0;
  n = static_cast<size_t>(std::min<uint64_t>(n, fileSize - offset));
  growHeader(offset, n);
  const uint64_t b0 = offset / blockSize;
  // The last block touched, inclusive: with blocks of 512, offset 500 and n 20 touch blocks 0 and
  // 1.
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
      // Takes no claims, so another thread may be fetching the same blocks. That possible double
      // fetch buys a certain end to the loop.
      std::vector<BlockCache::Block> got = fetchBlocks(want, headerBlocks);
      for (size_t k = 0; k < want.size(); ++k) blocks[static_cast<size_t>(want[k] - b0)] = got[k];
      break;
    }
    std::vector<BlockCache::Block> found;
    std::vector<uint64_t> claimed, pending;
    cache.lookup(want, found, claimed, pending);
    for (size_t k = 0; k < want.size(); ++k)
      if (found[k]) blocks[static_cast<size_t>(want[k] - b0)] = found[k];
    // Own claims are fetched and ended before waiting for others. Two threads that each waited
    // with claims still open could block each other for good.
    if (!claimed.empty()) {
      std::vector<BlockCache::Block> got;
      try {
        got = fetchBlocks(claimed, headerBlocks);
      } catch (...) {
        // Without this, threads waiting for these blocks would sleep on. Once awake they find
        // nothing and can claim the blocks in their next pass.
        cache.release(claimed);
        throw;
      }
      cache.release(claimed);  // blocks of a whole-file answer end their claims here
      for (size_t k = 0; k < claimed.size(); ++k) blocks[static_cast<size_t>(claimed[k] - b0)] = got[k];
    }
    if (!pending.empty()) {
      // An entry is null if the other thread's fetch failed or the block was evicted again; the
      // next pass then asks for it anew.
      std::vector<BlockCache::Block> got = cache.wait(pending);
      for (size_t k = 0; k < pending.size(); ++k) blocks[static_cast<size_t>(pending[k] - b0)] = got[k];
    }
  }
  uint8_t* out = static_cast<uint8_t*>(dst);
  size_t copied = 0;
  for (uint64_t i = b0; i <= b1; ++i) {
    const std::vector<uint8_t>& b = *blocks[static_cast<size_t>(i - b0)];
    const uint64_t blockStart = i * blockSize;
    // With blocks of 512, offset 700 and n 500, block 1 gives its bytes 188 to 511 and block 2 its
    // bytes 0 to 175: 324 + 176 = 500.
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
  // Blocks in the cache folder are left to the readers, which load them side by side on their
  // own threads; only what the network must bring is fetched ahead.
  if (disk)
    indexes.erase(std::remove_if(indexes.begin(), indexes.end(),
                                 [&](uint64_t i) { return cache.find(i) == nullptr && disk->has(diskKey, i); }),
                  indexes.end());
  if (indexes.empty()) return;
  // Blocks claimed but not yet fetched stay under half the cache: a caller that runs further
  // ahead waits here for earlier prefetches to land.
  const size_t maxBlocks = std::max<size_t>(1, opt.cacheSize / 2 / blockSize);
  Ahead job;
  {
    std::unique_lock<std::mutex> hold(aheadLock);
    while (aheadBlocks >= maxBlocks) {
      if (CancelScope::requested()) throw Interrupt();
      aheadChanged.wait_for(hold, std::chrono::milliseconds(50));
    }
    job.claimed = cache.claimMissing(indexes, maxBlocks - aheadBlocks);
    if (job.claimed.empty()) return;
    job.cancel = CancelScope::current();
    aheadBlocks += job.claimed.size();
    aheadQueue.push_back(std::move(job));
    if (!aheadThread.joinable()) aheadThread = std::thread([this] { fetchAhead(); });
  }
  aheadChanged.notify_all();
}

void HttpByteSource::Impl::fetchAhead() {
  for (;;) {
    Ahead job;
    {
      std::unique_lock<std::mutex> hold(aheadLock);
      aheadChanged.wait(hold, [&] { return stopping || !aheadQueue.empty(); });
      if (aheadQueue.empty()) return;
      job = std::move(aheadQueue.front());
      aheadQueue.pop_front();
    }
    if (!stopping) {
      // Close neighbours are fetched together, the blocks between them included.
      const std::vector<uint64_t>& claimed = job.claimed;
      const uint64_t gapBlocks = opt.mergeGap / blockSize;
      std::vector<uint64_t> span;
      for (size_t k = 0; k < claimed.size(); ++k) {
        if (k > 0 && claimed[k] - claimed[k - 1] - 1 <= gapBlocks)
          for (uint64_t i = claimed[k - 1] + 1; i < claimed[k]; ++i) span.push_back(i);
        span.push_back(claimed[k]);
      }
      // The interrupt of the thread that asked, or the source's end, stops it.
      const std::function<bool()> asked = job.cancel;
      CancelScope scope([this, asked] { return stopping.load() || (asked && asked()); });
      try {
        fetchBlocks(span, headerBlocks);
      } catch (...) {
        // A hint only: the reads that follow fetch again and report what is wrong (or stop).
      }
    }
    // The claims end on every path, or readers of these blocks would wait for them forever.
    cache.release(job.claimed);
    {
      std::lock_guard<std::mutex> hold(aheadLock);
      aheadBlocks -= job.claimed.size();
    }
    aheadChanged.notify_all();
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
  s.requests = impl->transport->requests;
  s.bytes = impl->transport->bytes;
  s.retries = impl->transport->retries;
  s.diskHits = impl->diskHits;
  return s;
}

}  // namespace Support
}  // namespace Vandrel
