#pragma once
// The HTTP side of a remote byte source: ranged GETs on kept-alive connections, a fresh signature
// for every attempt, retries with back-off, stalled requests dropped, interrupts obeyed. What an
// answer means for the file (its size, whether it changed) is the caller's to judge.

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <vandrel/support/HttpByteSource.h>
#include <vandrel/support/RemoteUrl.h>

#include "HttpHeaders.h"

namespace Vandrel {
namespace Support {

class HttpTransport {
 public:
  /// One ranged GET and, once fetch has returned, the answer of its last attempt.
  struct Request {
    uint64_t first = 0;
    uint64_t length = 0;
    bool opening = false;  ///< the size is not known yet
    int status = 0;
    bool haveRange = false;
    Http::ContentRange range;
    bool haveLength = false;
    uint64_t contentLength = 0;
    std::string etag, lastModified;
    std::vector<uint8_t> body;
  };
  enum class Verdict { Ok, Retry, Fail };
  /// The caller's judgement of a whole answer with status 206, 200 or 416, before the transport
  /// checks that a 206 holds exactly the range asked for.
  using Check = std::function<Verdict(const Request& answer, std::string& reason)>;
  /// Called on the fetching thread as each request succeeds, with its index, so that its bytes
  /// can be used while the others are still on their way; it may take the body.
  using Done = std::function<void(size_t index, Request& answer)>;

  /// options as the source settled them; shown: the URL of the error texts.
  HttpTransport(const HttpOptions& options, RemoteTarget target, std::string shown);
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  /// Runs the requests, at most maxConnections at once, each through its attempts. A request that
  /// fails for good throws IOException "shown: reason" (OpenError for an opening one, else
  /// ReadError); an interrupt of the calling thread's CancelScope throws Interrupt.
  void fetch(std::vector<Request>& requests, const Check& check, const Done& done = nullptr);

  std::atomic<uint64_t> requests{0}, bytes{0}, retries{0};

 private:
  using Clock = std::chrono::steady_clock;

  // One request through all its attempts.
  struct Transfer : Request {
    HttpTransport* owner = nullptr;
    int attempt = 0;
    Clock::time_point retryAt{};
    Clock::time_point lastActivity{};
    CURL* easy = nullptr;
    bool done = false;
    long retryAfterMs = -1;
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

  static size_t onHeader(char* line, size_t size, size_t count, void* user);
  static size_t onBody(char* data, size_t size, size_t count, void* user);
  static size_t takeHeader(Transfer& t, const char* line, size_t n);
  static size_t takeBody(Transfer& t, const char* data, size_t n);

  [[noreturn]] void fail(const std::string& reason, bool opening) const;
  std::unique_ptr<Fetcher> takeFetcher();
  void giveBack(std::unique_ptr<Fetcher> f);
  CURL* newEasy();
  void startAttempt(Fetcher& f, Transfer& t);
  Verdict judge(Transfer& t, CURLcode code, const Check& check, std::string& reason);
  // The steps of fetch's loop.
  static void detach(Fetcher& f, Transfer& t);
  void startDue(Fetcher& f, std::vector<Transfer>& ts, int& running);
  // Returns how many are done.
  size_t collect(Fetcher& f, std::vector<Transfer>& ts, const Check& check, const Done& done, int& running);
  void dropStalled(Fetcher& f, std::vector<Transfer>& ts, int& running);
  void waitForActivity(Fetcher& f, const std::vector<Transfer>& ts, int running);

  HttpOptions opt;
  RemoteTarget target;
  std::string shown;
  struct ListFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  };
  std::unique_ptr<curl_slist, ListFree> headerList;
  std::mutex poolLock;
  std::vector<std::unique_ptr<Fetcher>> pool;
};

}  // namespace Support
}  // namespace Vandrel
