/*
 * Runs a libsoup HTTP server on IPv4 loopback in its own thread and GLib main context. One
 * replaceable handler answers every path, and each request is recorded. The constructor blocks
 * until the server listens and its port is known. The destructor quits the loop through the
 * context and joins the thread. One mutex guards the handler, the request log and the port, and a
 * condition variable wakes waiters on readiness and on each recorded request.
 */
#include "tests/support/http_server.h"

#include <arpa/inet.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "tests/support/load_allowance.h"

namespace corvale::testing {

struct LoopbackHttpServer::Impl {
  // Guards the handler, requests, port and ready flag between the server thread and test threads.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  Handler handler;
  std::vector<Request> requests;
  std::uint16_t port = 0;
  bool ready = false;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
};

namespace {

void on_request(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                gpointer data) {
  // Runs on the server thread, inside its main loop.
  auto* impl = static_cast<LoopbackHttpServer::Impl*>(data);
  LoopbackHttpServer::Request request;
  request.method = soup_server_message_get_method(message);
  request.path = path;
  GUri* uri = soup_server_message_get_uri(message);
  if (const char* query = g_uri_get_query(uri)) request.query = query;
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    std::string key(name);
    // Header names are lower-cased; if a name repeats, the last value wins.
    for (char& c : key) c = static_cast<char>(g_ascii_tolower(c));
    request.headers[key] = value;
  }
  LoopbackHttpServer::Handler handler;
  {
    std::lock_guard lock(impl->mutex);
    // A copy taken under the lock, so set_handler can swap handlers while this one runs unlocked.
    handler = impl->handler;
  }
  LoopbackHttpServer::Response response =
      handler ? handler(request) : LoopbackHttpServer::Response{};
  soup_server_message_set_status(message, static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* out = soup_server_message_get_response_headers(message);
  for (const auto& [key, val] : response.headers)
    soup_message_headers_append(out, key.c_str(), val.c_str());
  // Replaces any Cache-Control the handler set, so clients do not reuse a cached answer.
  soup_message_headers_replace(out, "Cache-Control", "no-store");
  // SOUP_MEMORY_COPY is needed because the response is a local that is gone when this function
  // returns.
  soup_server_message_set_response(message, response.content_type.c_str(), SOUP_MEMORY_COPY,
                                   response.body.data(), response.body.size());
  {
    std::lock_guard lock(impl->mutex);
    // The request is recorded only after the response is set; waiters for requests are woken next.
    impl->requests.push_back(std::move(request));
  }
  impl->changed.notify_all();
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(Handler handler, std::uint16_t port)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->context = g_main_context_new();
  impl_->loop = g_main_loop_new(impl_->context, FALSE);
  Impl* impl = impl_.get();
  impl_->thread = std::thread([impl, port] {
    // Making the new context this thread's default attaches the server's sources to it, so only
    // this thread's loop serves requests.
    g_main_context_push_thread_default(impl->context);
    SoupServer* server = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server, nullptr, on_request, impl, nullptr);
    GError* error = nullptr;
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    // Port 0 lets the system choose a free port; the chosen one is read back from the listening
    // URIs.
    GSocketAddress* address = g_inet_socket_address_new(loopback, port);
    if (!soup_server_listen(server, address, static_cast<SoupServerListenOptions>(0), &error)) {
      std::fprintf(stderr, "test server cannot listen: %s\n", error->message);
      std::abort();
    }
    g_object_unref(address);
    g_object_unref(loopback);
    GSList* uris = soup_server_get_uris(server);
    {
      std::lock_guard lock(impl->mutex);
      // Reads the first listening URI; the single listen call above was on one address.
      impl->port = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
      impl->ready = true;
    }
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    impl->changed.notify_all();
    g_main_loop_run(impl->loop);
    soup_server_disconnect(server);
    g_object_unref(server);
    g_main_context_pop_thread_default(impl->context);
  });
  std::unique_lock lock(impl_->mutex);
  // Blocks until the thread has published the port, so port() and origin() are valid once the
  // constructor returns.
  impl_->changed.wait(lock, [&] { return impl_->ready; });
}

std::unique_ptr<LoopbackHttpServer> LoopbackHttpServer::serving_html(std::string body,
                                                                     std::uint16_t port) {
  return std::make_unique<LoopbackHttpServer>(
      [body = std::move(body)](const Request&) {
        Response response;
        response.body = body;
        return response;
      },
      port);
}

LoopbackHttpServer::~LoopbackHttpServer() {
  // g_main_context_invoke queues the quit onto the server thread's context, so g_main_loop_quit
  // runs on that thread.
  g_main_context_invoke(
      impl_->context,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      impl_->loop);
  impl_->thread.join();
  // The loop and context are released only after the thread that used them has ended.
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

std::uint16_t LoopbackHttpServer::port() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->port;
}

std::string LoopbackHttpServer::origin() const {
  return "http://127.0.0.1:" + std::to_string(port());
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::size_t LoopbackHttpServer::request_count(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::size_t n = 0;
  // Matches the path exactly; the query is stored separately and not compared.
  for (const Request& r : impl_->requests) n += r.path == path ? 1 : 0;
  return n;
}

bool LoopbackHttpServer::wait_for_requests(std::string_view path, std::size_t n,
                                           std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // Re-counts each time a request is recorded, and returns false if the count is still short when
  // the timeout passes.
  return impl_->changed.wait_for(lock, with_load_allowance(timeout), [&] {
    std::size_t count = 0;
    for (const Request& r : impl_->requests) count += r.path == path ? 1 : 0;
    return count >= n;
  });
}

void LoopbackHttpServer::set_handler(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

bool wait_for_free_port(std::uint16_t port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    // SO_REUSEADDR lets the bind succeed while old connections on the port sit in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (free) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Unlike the other waits in this file, this deadline is not passed through
    // with_load_allowance.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

}  // namespace corvale::testing
