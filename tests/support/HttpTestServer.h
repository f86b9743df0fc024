// A local HTTP/1.1 file server for the remote-reading tests (http_test_server.py beside this file).
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <string>

namespace vdtest {

/// Serves the files of a folder on 127.0.0.1 at a free port, for as long as the object lives. The
/// server counts requests, body bytes and connections, and misbehaves on request.
class HttpTestServer {
 public:
  explicit HttpTestServer(const std::string& root);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  int port() const { return serverPort; }
  /// http://127.0.0.1:port/ followed by the path.
  std::string url(const std::string& path) const;

  struct Stats {
    uint64_t requests = 0;
    uint64_t bytes = 0;
    uint64_t connections = 0;
  };
  Stats stats();
  void reset();
  /// The next count file requests misbehave (count < 0: all); kinds and arguments are those of
  /// the script: drop, ignore, status CODE, stall SECONDS, short, pass.
  void fault(const std::string& kind, int count, const std::string& arg = "0");
  /// The files' ETag and Last-Modified change.
  void change();
  /// The last file request's Authorization header, "-" when it had none.
  std::string lastAuthorization();
  /// Any other command of the script (s3 KEY SECRET REGION [TOKEN], expire, payer, public, bearer
  /// TOKEN, azure ACCOUNT KEY, sas QUERY, open), and its answer.
  std::string command(const std::string& line);

 private:
  std::string readLine();

  pid_t pid = -1;
  int toServer = -1;
  int fromServer = -1;
  int serverPort = 0;
  std::string pendingOutput;
};

}  // namespace vdtest
