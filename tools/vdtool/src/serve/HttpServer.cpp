/*
 * Runs an embedded HTTP daemon that turns each request into a plain request object, hands it to
 * one handler and sends back what the handler returns. The constructor binds a literal address and
 * starts the daemon, which calls answer on the connection's own thread with the server object as
 * context. The handler is therefore called from several threads at once and has to cope with that.
 * Stopping ends those threads, so whatever the handler refers to must outlive the server.
 */
#include "HttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <stdexcept>

#include <microhttpd.h>

namespace vdtool {

namespace {

// Called once for each query argument. A repeated key keeps its last value, and a key without a
// value is stored as the empty string, so it still counts as present.
MHD_Result collectQuery(void* cls, enum MHD_ValueKind, const char* key, const char* value) {
  auto& query = *static_cast<std::map<std::string, std::string>*>(cls);
  if (key) query[key] = value ? value : "";
  return MHD_YES;
}

// A closed peer shows as readable with nothing to read (or as a hang-up), while a waiting pipelined
// request shows as bytes.
bool peerClosed(int fd) {
  // The zero timeout makes this a glance that never blocks. An error from poll counts as still
  // connected, and a client that has shut down only its sending side counts as gone.
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLHUP | POLLERR | POLLRDHUP)) return true;
  char c;
  // MSG_PEEK leaves the byte queued for the daemon to parse. Only a result of 0 means end of
  // stream; -1, with nothing to read, does not.
  return recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Declared ahead because the constructor passes its address to the daemon.
MHD_Result answer(void* self, MHD_Connection* connection, const char* url, const char* method, const char*, const char*,
                  size_t* uploadSize, void** state);

}  // namespace

HttpServer::HttpServer(const std::string& address, int port, int maxConnections, HttpHandler h)
    : handler(std::move(h)) {
  sockaddr_storage addr{};
  socklen_t len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
  unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL;
  // Only literal addresses parse here; a host name such as localhost ends in the exception below.
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof *v4;
  } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof *v6;
    flags |= MHD_USE_IPv6;
  } else {
    throw std::runtime_error("--bind takes an IPv4 or IPv6 address, not \"" + address + "\"");
  }
  (void)len;
  // The port travels inside the socket address as well. The option list is variadic, so the limit
  // and the timeout in seconds must be passed as unsigned int.
  daemon = MHD_start_daemon(flags, static_cast<uint16_t>(port), nullptr, nullptr, &answer, this, MHD_OPTION_SOCK_ADDR,
                            reinterpret_cast<sockaddr*>(&addr), MHD_OPTION_CONNECTION_LIMIT,
                            static_cast<unsigned>(maxConnections), MHD_OPTION_CONNECTION_TIMEOUT, 60u, MHD_OPTION_END);
  if (!daemon)
    throw std::runtime_error("cannot listen on " + address + " port " + std::to_string(port) + ": " +
                             std::strerror(errno ? errno : EADDRINUSE));
  // With port 0 the system picks the port, so the real one is read back for port() to report.
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
  boundPort = info ? info->port : port;
}

HttpServer::~HttpServer() { stop(); }

// May be called again: the pointer is cleared, so the destructor does nothing after an explicit
// stop.
void HttpServer::stop() {
  if (daemon) MHD_stop_daemon(daemon);
  daemon = nullptr;
}

namespace {

MHD_Result answer(void* self, MHD_Connection* connection, const char* url, const char* method, const char*, const char*,
                  size_t* uploadSize, void** state) {
  // The first call of a request only announces it; requests here have no body to wait for.
  if (*state == nullptr) {
    // Only the address matters, as a non-null mark that this request was announced; the value is
    // not used, so all threads can share it.
    static int marker;
    *state = &marker;
    return MHD_YES;
  }
  if (*uploadSize) {
    *uploadSize = 0;  // bodies are not read; the answer is 405 anyway
    return MHD_YES;
  }
  auto* server = static_cast<HttpServer*>(self);
  HttpRequest request;
  request.method = method ? method : "";
  request.path = url ? url : "/";
  MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &collectQuery, &request.query);
  // The two callbacks borrow the connection and its socket, so a handler must not keep them after
  // it returns.
  request.header = [connection](const std::string& name) {
    const char* v = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name.c_str());
    return std::string(v ? v : "");
  };
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  const int fd = info ? info->connect_fd : -1;
  request.clientGone = [fd] { return fd >= 0 && peerClosed(fd); };

  HttpResponse reply;
  // No exception may unwind through the C library that called this function, so each becomes a 500
  // reply.
  try {
    reply = server->handlerOf()(request);
  } catch (const std::exception& e) {
    reply = HttpResponse::text(500, e.what());
  } catch (...) {
    reply = HttpResponse::text(500, "internal error");
  }
  // The body is copied because reply is destroyed when this function returns, possibly before the
  // bytes are sent.
  MHD_Response* response = MHD_create_response_from_buffer(reply.body.size(), reply.body.data(), MHD_RESPMEM_MUST_COPY);
  if (!response) return MHD_NO;
  MHD_add_response_header(response, "Content-Type", reply.contentType.c_str());
  for (const auto& [name, value] : reply.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
  const MHD_Result ok = MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
  // Gives up this function's reference only; the queued response holds its own until it is sent.
  MHD_destroy_response(response);
  return ok;
}

}  // namespace

}  // namespace vdtool
