/*
 * Runs a Python script as a child process and steers it over two pipes, one for commands and one
 * for answers. The constructor starts it and blocks until a line with the port arrives, which
 * url() then puts into addresses. Each later call goes through command(), which writes one line
 * and waits for one line back, so every answer is consumed before the next command goes out.
 * Closing the command pipe is the signal to stop.
 */
#include "HttpTestServer.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vdtest {

namespace {

std::string scriptPath() { return VD_TEST_SUPPORT_DIR "/http_test_server.py"; }

}  // namespace

HttpTestServer::HttpTestServer(const std::string& root) {
  signal(SIGPIPE, SIG_IGN);  // a server that died must fail the test, not kill it
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // A pipe reports end of input only once every write end is closed, so if the child kept this
  // one, the destructor's close would not reach it.
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string script = scriptPath();
  const char* python = "/usr/bin/python3";
  char* argv[] = {const_cast<char*>(python), const_cast<char*>(script.c_str()), const_cast<char*>(root.c_str()),
                  nullptr};
  const int rc = posix_spawn(&pid, python, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // With out[1] still open here, a dead child would show up as a ten-second timeout in readLine()
  // rather than as end of file.
  close(in[0]);
  close(out[1]);
  toServer = in[1];
  fromServer = out[0];
  if (rc != 0) {
    pid = -1;
    throw std::runtime_error("could not start " + script);
  }
  const std::string first = readLine();
  if (std::sscanf(first.c_str(), "port %d", &serverPort) != 1) throw std::runtime_error("no port from the server");
}

HttpTestServer::~HttpTestServer() {
  if (toServer >= 0) close(toServer);  // the server ends when its input closes
  if (fromServer >= 0) close(fromServer);
  if (pid <= 0) return;
  // Allows about two seconds (200 waits of 10 ms) for a voluntary exit; after that the kill and
  // the blocking waitpid leave no zombie.
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// One read may bring part of a line or several, so the surplus stays in pendingOutput: "ab\ncd"
// returns "ab" and keeps "cd" for the next call. The deadline covers the whole line, not each
// read.
std::string HttpTestServer::readLine() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const size_t nl = pendingOutput.find('\n');
    if (nl != std::string::npos) {
      std::string line = pendingOutput.substr(0, nl);
      pendingOutput.erase(0, nl + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) throw std::runtime_error("the test server does not answer");
    pollfd p{fromServer, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, where the deadline check decides.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[512];
    const ssize_t n = read(fromServer, buffer, sizeof buffer);
    if (n <= 0) throw std::runtime_error("the test server ended");
    pendingOutput.append(buffer, static_cast<size_t>(n));
  }
}

std::string HttpTestServer::command(const std::string& line) {
  const std::string text = line + "\n";
  if (write(toServer, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("cannot talk to the test server");
  return readLine();
}

std::string HttpTestServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(serverPort) + "/" + path;
}

HttpTestServer::Stats HttpTestServer::stats() {
  Stats s;
  unsigned long long r = 0, b = 0, c = 0;
  if (std::sscanf(command("stats").c_str(), "requests %llu bytes %llu connections %llu", &r, &b, &c) != 3)
    throw std::runtime_error("bad stats from the test server");
  s.requests = r;
  s.bytes = b;
  s.connections = c;
  return s;
}

void HttpTestServer::reset() { command("reset"); }

void HttpTestServer::fault(const std::string& kind, int count, const std::string& arg) {
  command("fault " + kind + " " + std::to_string(count) + " " + arg);
}

void HttpTestServer::change() { command("change"); }

std::string HttpTestServer::lastAuthorization() { return command("auth"); }

}  // namespace vdtest
