/*
 * Fetches byte ranges of one target through curl's multi interface, several at a time on the
 * calling thread. fetch borrows a Fetcher (a multi handle with its easy handles), makes one
 * Transfer per request and loops: start what is due, let curl work, collect results, drop stalled
 * transfers, wait. The curl callbacks fill the Transfer, then judge and the caller's check decide
 * between done, retry and failure. Failures leave fetch as exceptions, and only a fetcher whose
 * batch succeeded returns to the pool, which is guarded by poolLock.
 */
#include "HttpTransport.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include <vandrel/common/Exception.h>
#include <vandrel/support/Cancel.h>

namespace Vandrel {
namespace Support {

namespace {

// An error body (a 404 page) is read to keep the connection usable, but not without end.
constexpr size_t kMaxErrorBody = 1024 * 1024;
// The start of an error body is kept for the object stores' error code.
constexpr size_t kKeptErrorBody = 4096;

// curl_global_init must come before other curl use and is not thread-safe in every build, hence
// the once flag shared by all transports.
void initCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// An object store's error code (": SignatureDoesNotMatch"), or nothing. Only the code: the rest of
// such a body may echo what was signed.
std::string storeCode(const std::string& body) {
  const std::string code = Http::storeErrorCode(body.data(), body.size());
  return code.empty() ? code : ": " + code;
}

}  // namespace

HttpTransport::HttpTransport(const HttpOptions& options, RemoteTarget target_, std::string shown_)
    : opt(options), target(std::move(target_)), shown(std::move(shown_)) {
  initCurl();
  for (const std::string& h : opt.headers) {
    curl_slist* next = curl_slist_append(headerList.get(), h.c_str());
    if (!next) throw OutOfMemoryException();
    // curl_slist_append returns the head of the same list, so the holder must let go before it
    // takes the pointer again; a plain reset would free the list just extended. On failure the old
    // list is untouched and still owned.
    headerList.release();
    headerList.reset(next);
  }
}

HttpTransport::~HttpTransport() {
  pool.clear();  // before the header list the handles point to
}

// Does not return. The flag picks the error kind the caller sees: OpenError for a request made
// while opening, ReadError for later ones.
void HttpTransport::fail(const std::string& reason, bool opening) const {
  throw IOException((shown + ": " + reason).c_str(), opening ? OpenError : ReadError);
}

// Takes the fetcher given back last, or makes a new one outside the lock. Each fetch has its
// fetcher to itself, so the multi handle is not used by two threads at once.
std::unique_ptr<HttpTransport::Fetcher> HttpTransport::takeFetcher() {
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

void HttpTransport::giveBack(std::unique_ptr<Fetcher> f) {
  std::lock_guard<std::mutex> hold(poolLock);
  // Idle fetchers keep their connections open; a few are enough.
  if (pool.size() < static_cast<size_t>(opt.maxConnections)) pool.push_back(std::move(f));
}

// Sets the options that stay the same for the handle's whole life; startAttempt adds those that
// change with each attempt. curl copies the strings given here but not the header list, which must
// outlive the handle.
CURL* HttpTransport::newEasy() {
  CURL* e = curl_easy_init();
  if (!e) throw OutOfMemoryException();
  curl_easy_setopt(e, CURLOPT_URL, target.requestUrl.c_str());
  // Keeps curl from using signals for timeouts, which would be unsafe in a program with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, target.followRedirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, opt.connectTimeoutMs);
  if (opt.requestTimeoutMs > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, opt.requestTimeoutMs);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, opt.verifyPeer ? 1L : 0L);
  // 2 is curl's value for requiring that the certificate matches the host name.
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
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpTransport::onHeader);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpTransport::onBody);
  return e;
}

// curl's callbacks return 0 to stop the transfer; nothing may unwind through curl's C frames.
size_t HttpTransport::onHeader(char* line, size_t size, size_t count, void* user) {
  Transfer& t = *static_cast<Transfer*>(user);
  try {
    return takeHeader(t, line, size * count);
  } catch (...) {
    // The exception is parked in the transfer and rethrown by collect once curl has returned. The
    // first one is kept.
    if (!t.error) t.error = std::current_exception();
    return 0;
  }
}

size_t HttpTransport::onBody(char* data, size_t size, size_t count, void* user) {
  Transfer& t = *static_cast<Transfer*>(user);
  try {
    return takeBody(t, data, size * count);
  } catch (...) {
    if (!t.error) t.error = std::current_exception();
    return 0;
  }
}

// Called by curl once per header line. Fields not listed here are ignored, and a malformed
// Content-Length counts as absent because haveLength takes the parser's result.
size_t HttpTransport::takeHeader(Transfer& t, const char* line, size_t n) {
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

// Sorts body data by status: 206 and 200 are kept as content and counted in bytes, anything else
// is treated as an error body. Returning 0 makes curl end the transfer, and abortReason tells
// judge why.
size_t HttpTransport::takeBody(Transfer& t, const char* data, size_t n) {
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
    // A declared length over the limit is refused at the first chunk; the running size covers
    // answers that declare none or a wrong one.
    if ((t.haveLength && t.contentLength > opt.maxWholeFileSize) || t.body.size() + n > opt.maxWholeFileSize) {
      t.abortReason = "the server ignores byte ranges and the file is larger than " +
                      std::to_string(opt.maxWholeFileSize) + " bytes; it is not downloaded whole";
      return 0;
    }
  } else {
    // The inner min keeps the unsigned subtraction from wrapping. With 4000 bytes held, a chunk of
    // 1000 adds 96; with 4096 held, it adds none.
    t.errorBody.append(data, std::min(n, kKeptErrorBody - std::min(kKeptErrorBody, t.errorBody.size())));
    t.discarded += n;
    return t.discarded > kMaxErrorBody ? 0 : n;
  }
  t.body.insert(t.body.end(), data, data + n);
  t.owner->bytes += n;
  return n;
}

// Takes an idle easy handle, or makes one, and puts the transfer into the multi handle. The range
// is inclusive, so first 100 and length 50 ask for "100-149"; the length must be at least 1.
void HttpTransport::startAttempt(Fetcher& f, Transfer& t) {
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
    // A handle has one header list, and the signed list replaces the shared one set by newEasy, so
    // the configured headers are added again. It belongs to the transfer because curl reads it
    // while sending.
    for (const std::string& h : opt.headers) append(h);
    for (const std::string& h : target.signer->sign(target.requestUrl, "bytes=" + range, std::time(nullptr))) append(h);
  }
  if (f.idle.empty()) {
    // Room is made before the handle exists, so the push_back below cannot throw and lose it.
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
  // Set on every attempt, since an idle handle may still point to another transfer, perhaps of an
  // earlier fetch.
  curl_easy_setopt(t.easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(t.easy, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(t.easy, CURLOPT_ERRORBUFFER, t.errorText);
  // Counts attempts: a range retried twice adds three.
  ++requests;
  if (curl_multi_add_handle(f.multi, t.easy) != CURLM_OK) {
    // The handle never got into the multi handle, so easy is cleared to keep Detach from removing
    // it.
    f.idle.push_back(t.easy);
    t.easy = nullptr;
    throw OutOfMemoryException();
  }
}

// Turns a finished transfer into a verdict, with reason as the message for anything but Ok. Retry
// only says that another attempt makes sense; collect decides whether one is left.
HttpTransport::Verdict HttpTransport::judge(Transfer& t, CURLcode code, const Check& check, std::string& reason) {
  // Comes first, because curl reports a transfer stopped by takeBody merely as a write error.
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
      // The caller's check runs before the range is compared, so its verdict and reason win over
      // the messages below.
      const Verdict v = check(t, reason);
      if (v != Verdict::Ok) return v;
      // A range may reach past the end of the file. For first 900, length 200 and total 1000, end
      // is 1000, so the answer must be 900-999 with 100 bytes. parseContentRange ensured last <
      // total, so last + 1 cannot wrap.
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
      return Verdict::Ok;
    }
    case 200:
      if (t.haveLength && t.contentLength != t.body.size()) {
        reason = "a short body: " + std::to_string(t.body.size()) + " of " + std::to_string(t.contentLength) + " bytes";
        return Verdict::Fail;
      }
      // A 200 carries the whole file instead of the range, so no range is compared here and check
      // must handle that form.
      return check(t, reason);
    case 416: return check(t, reason);
    case 401: reason = "authentication required (HTTP 401" + storeCode(t.errorBody) + ")"; return Verdict::Fail;
    case 403: reason = "access denied (HTTP 403" + storeCode(t.errorBody) + ")"; return Verdict::Fail;
    case 404: reason = "not found (HTTP 404" + storeCode(t.errorBody) + ")"; return Verdict::Fail;
    case 429: reason = "too many requests (HTTP 429)"; return Verdict::Retry;
    default:
      reason = "HTTP status " + std::to_string(t.status) + storeCode(t.errorBody);
      return t.status >= 500 && t.status <= 599 ? Verdict::Retry : Verdict::Fail;
  }
}

// Blocks until every request is done or one has failed for good. done is called in the order of
// completion, not of the requests. The results are moved back into requests only after all have
// succeeded.
void HttpTransport::fetch(std::vector<Request>& requests, const Check& check, const Done& done) {
  std::unique_ptr<Fetcher> f = takeFetcher();
  // Sized once and never grown: curl holds pointers to the elements, and collect derives a
  // request's index from its address.
  std::vector<Transfer> ts(requests.size());
  for (size_t k = 0; k < requests.size(); ++k) {
    ts[k].owner = this;
    ts[k].first = requests[k].first;
    ts[k].length = requests[k].length;
    ts[k].opening = requests[k].opening;
  }
  // Whatever happens, no easy handle stays in the multi handle once this returns.
  struct Detach {
    Fetcher& f;
    std::vector<Transfer>& ts;
    ~Detach() {
      for (Transfer& t : ts)
        if (t.easy) detach(f, t);
    }
  };
  {
    // Declared after f and ts, so on an exception it is destroyed first, while the handles and
    // transfers still exist.
    Detach detach{*f, ts};
    size_t remaining = ts.size();
    int running = 0;
    while (remaining > 0) {
      // A stalled server or a long retry pause must not outlast a Ctrl-C: this runs at least
      // every 50 ms.
      if (CancelScope::requested()) throw Interrupt();
      startDue(*f, ts, running);
      int still = 0;
      curl_multi_perform(f->multi, &still);
      remaining -= collect(*f, ts, check, done, running);
      dropStalled(*f, ts, running);
      if (remaining > 0) waitForActivity(*f, ts, running);
    }
  }
  for (size_t k = 0; k < requests.size(); ++k) requests[k] = std::move(static_cast<Request&>(ts[k]));
  giveBack(std::move(f));
}

void HttpTransport::detach(Fetcher& f, Transfer& t) {
  curl_multi_remove_handle(f.multi, t.easy);
  f.idle.push_back(t.easy);
  t.easy = nullptr;
}

// Starts waiting transfers in request order up to maxConnections. A transfer waits when it is
// neither done nor attached to an easy handle and its retryAt has passed.
void HttpTransport::startDue(Fetcher& f, std::vector<Transfer>& ts, int& running) {
  const Clock::time_point now = Clock::now();
  for (Transfer& t : ts) {
    if (running >= opt.maxConnections) break;
    if (!t.done && !t.easy && t.retryAt <= now) {
      startAttempt(f, t);
      ++running;
    }
  }
}

// Handles the transfers curl has finished and returns how many are done for good. A retried one is
// not counted, so fetch keeps looping for it.
size_t HttpTransport::collect(Fetcher& f, std::vector<Transfer>& ts, const Check& check, const Done& done,
                              int& running) {
  size_t finished = 0;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(f.multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    Transfer* t = nullptr;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
    // Copied before detach, because removing the handle from the multi handle invalidates msg.
    const CURLcode code = msg->data.result;
    detach(f, *t);
    --running;
    if (t->error) std::rethrow_exception(t->error);
    std::string reason;
    const Verdict v = judge(*t, code, check, reason);
    if (v == Verdict::Ok) {
      t->done = true;
      ++finished;
      if (done) done(static_cast<size_t>(t - ts.data()), *t);
    } else if (v == Verdict::Retry && t->attempt <= opt.maxRetries) {
      ++retries;
      long delay = opt.retryDelayMs;
      // Doubles per failed attempt: with a base of 200 ms the third failure waits 800 ms. A longer
      // Retry-After replaces that, but maxRetryDelayMs caps both; a Retry-After of -1 loses to any
      // delay from 0 up.
      for (int i = 1; i < t->attempt && delay < opt.maxRetryDelayMs; ++i) delay *= 2;
      delay = std::max(delay, t->retryAfterMs);
      delay = std::max(0L, std::min(delay, opt.maxRetryDelayMs));
      t->retryAt = Clock::now() + std::chrono::milliseconds(delay);
    } else {
      fail(reason + (t->attempt > 1 ? " after " + std::to_string(t->attempt) + " attempts" : ""), t->opening);
    }
  }
  return finished;
}

void HttpTransport::dropStalled(Fetcher& f, std::vector<Transfer>& ts, int& running) {
  // A request that has received nothing for too long is dropped and tried again.
  const Clock::time_point now = Clock::now();
  for (Transfer& t : ts) {
    // lastActivity is renewed at the start and by each header line or body chunk, so a slow but
    // steady transfer is not dropped. Those without an easy handle are done or waiting for a
    // retry.
    if (!t.easy || now - t.lastActivity < std::chrono::milliseconds(opt.stallTimeoutMs)) continue;
    detach(f, t);
    --running;
    const std::string reason = "no data for " + std::to_string(opt.stallTimeoutMs) + " ms";
    if (t.attempt > opt.maxRetries)
      fail(reason + (t.attempt > 1 ? " after " + std::to_string(t.attempt) + " attempts" : ""), t.opening);
    ++retries;
    // Due at once, without the growing delay used in collect; the next startDue takes it up if a
    // slot is free.
    t.retryAt = now;
  }
}

void HttpTransport::waitForActivity(Fetcher& f, const std::vector<Transfer>& ts, int running) {
  // Wake for activity, a retry falling due or the next stall and interrupt check.
  long waitMs = 50;
  // With nothing running, only a retry can end the wait. A retry due in 20 ms gives a wait of 20,
  // one due in 3000 ms gives 50, and an overdue one skips the poll. fetch calls this only while
  // something remains, so next is a real time.
  if (running == 0) {
    Clock::time_point next = Clock::time_point::max();
    for (const Transfer& t : ts)
      if (!t.done) next = std::min(next, t.retryAt);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    waitMs = std::max<long>(0, std::min<long>(waitMs, static_cast<long>(ms)));
  }
  // Unlike curl_multi_wait, this sleeps even when the handle has no sockets, so a retry pause does
  // not become a busy loop.
  if (waitMs > 0) curl_multi_poll(f.multi, nullptr, 0, static_cast<int>(waitMs), nullptr);
}

}  // namespace Support
}  // namespace Vandrel
