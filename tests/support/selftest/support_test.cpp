// The test-support pieces themselves: other suites rely on them to report faults truthfully.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/child_process.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"

namespace corvale::testing {
namespace {

// A raw GET over a loopback socket, without any HTTP library of the code under test.
std::string raw_get(std::uint16_t port, const std::string& path) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // With no connection the reply is empty, so every find() below misses and the expectations fail.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  // HTTP/1.0 lets the server close the connection after one reply, and that end of file stops the
  // read loop below.
  std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  (void)!write(fd, request.data(), request.size());
  std::string response;
  char buf[1024];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) response.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return response;
}

TEST(LoopbackHttpServer, AnswersAndCountsRequests) {
  LoopbackHttpServer server([](const LoopbackHttpServer::Request& r) {
    LoopbackHttpServer::Response response;
    // Only /missing gets 404, so the status line shows it carries the handler's choice.
    response.status = r.path == "/missing" ? 404 : 200;
    // Echoing path and query shows that "/a?x=1" arrived split into "/a" and "x=1", with the "?"
    // dropped.
    response.body = "hello " + r.path + "?" + r.query;
    return response;
  });
  EXPECT_NE(server.port(), 0);
  std::string ok = raw_get(server.port(), "/a?x=1");
  EXPECT_NE(ok.find("200"), std::string::npos);
  EXPECT_NE(ok.find("hello /a?x=1"), std::string::npos);
  EXPECT_NE(raw_get(server.port(), "/missing").find("404"), std::string::npos);
  EXPECT_TRUE(server.wait_for_requests("/a", 1, std::chrono::seconds(2)));
  EXPECT_EQ(server.request_count("/missing"), 1u);
  // Counting goes by path alone, and only one "/a" was sent, so waiting for a second one must time
  // out.
  EXPECT_FALSE(server.wait_for_requests("/a", 2, std::chrono::milliseconds(50)));
}

TEST(ChildProcess, CapturesOutputAndStatus) {
  // The shell writes to both streams and exits with 7, so exit status and stderr are each checked.
  ChildProcess child("/bin/sh", {"-c", "echo out; echo err >&2; exit 7"});
  EXPECT_EQ(child.wait_for_exit(std::chrono::seconds(5)), 7);
  EXPECT_TRUE(child.wait_for_stderr("err", std::chrono::seconds(2)));
}

TEST(TempHome, ProvidesSeparateDirectories) {
  TempHome home;
  auto env = home.env();
  EXPECT_EQ(env["HOME"], home.path().string());
  EXPECT_TRUE(std::filesystem::is_directory(home.downloads()));
}

}  // namespace
}  // namespace corvale::testing
