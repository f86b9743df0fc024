#pragma once
// A small HTTP/1.1 server for `vdtool serve`, on libmicrohttpd: one thread per connection (so a
// handler may take its time and keep-alive connections wait without holding anyone else up), a
// bounded number of connections, and each request's socket at hand so that a long answer can stop
// when its client has gone.

#include <functional>
#include <map>
#include <string>
#include <vector>

struct MHD_Daemon;

namespace vdtool {

struct HttpRequest {
  std::string method;
  std::string path;  // percent-decoded, without the query
  std::map<std::string, std::string> query;
  std::function<std::string(const std::string&)> header;  // "" when absent
  /// True once the client has closed its side of the connection.
  std::function<bool()> clientGone;

  std::string arg(const std::string& name, const std::string& fallback = "") const {
    auto it = query.find(name);
    return it == query.end() ? fallback : it->second;
  }
};

struct HttpResponse {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  static HttpResponse text(int status, const std::string& line) {
    HttpResponse r;
    r.status = status;
    r.body = line + "\n";
    return r;
  }
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

class HttpServer {
 public:
  /// Listens on address:port (port 0: any free one); throws std::runtime_error naming the
  /// address when it cannot.
  HttpServer(const std::string& address, int port, int maxConnections, HttpHandler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return boundPort; }
  /// Stops accepting and waits for the connections' threads to end.
  void stop();
  /// What answers each request, on its connection's thread.
  const HttpHandler& handlerOf() const { return handler; }

 private:
  HttpHandler handler;
  MHD_Daemon* daemon = nullptr;
  int boundPort = 0;
};

}  // namespace vdtool
