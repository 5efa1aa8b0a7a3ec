/*
 * Performs one HTTPS GET with libcurl and collects the body either into the response or through
 * the caller's on_body callback. http_get builds a Sink that points into the request and the
 * response, gives it to libcurl as write data, and on_body checks the body cap on every chunk.
 * After the transfer, errors are ranked: a callback error comes first, then an over-long body,
 * then any other libcurl failure. Only a completed transfer has its status read. status_text turns
 * a code into the code plus its reason phrase.
 */
#include "components/updater/http_get.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "components/updater/update_component.h"

namespace webshell::components {
namespace {

// Lets unique_ptr release the easy handle on every return path of http_get.
struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// State shared between http_get and the write callback for one transfer; forward points at the
// request's on_body, which may be empty.
struct Sink {
  CURL* curl = nullptr;
  std::vector<std::uint8_t>* body = nullptr;
  std::size_t max_body = 0;
  const std::function<Result<void>(std::span<const std::uint8_t>)>* forward = nullptr;
  // Counts every byte seen, whether it was stored or forwarded.
  std::size_t received = 0;
  // These record why the callback stopped the transfer, since libcurl itself only reports a write
  // error.
  bool too_large = false;
  std::optional<Error> forward_error;
};

// libcurl calls this for each chunk; returning anything other than size*count aborts the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::size_t n = size * count;
  // The cap covers the whole body: with max_body 100 and 90 received, a chunk of 11 is refused.
  // With max_body 0 every non-empty chunk is refused.
  if (sink->received + n > sink->max_body) {
    sink->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  sink->received += n;
  // Forwarded chunks are never stored in the response body.
  if (*sink->forward) {
    auto taken = (*sink->forward)({reinterpret_cast<const std::uint8_t*>(data), n});
    if (!taken) {
      sink->forward_error = taken.error();
      return CURL_WRITEFUNC_ERROR;
    }
    return n;
  }
  // Only the first chunk finds an empty capacity, so the reservation happens once.
  if (sink->body->capacity() == 0) {
    // One allocation for a package of announced length (within the cap).
    curl_off_t length = -1;
    // length stays -1 when the server sent none; an announced length above the cap is not
    // reserved, and the cap check stops that body.
    curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > 0 && static_cast<std::uint64_t>(length) <= sink->max_body) {
      sink->body->reserve(static_cast<std::size_t>(length));
    }
  }
  sink->body->insert(sink->body->end(), data, data + n);
  return n;
}

// call_once runs curl_global_init a single time per process, even when the first requests start on
// several threads at once.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Result<HttpResponse> http_get(const HttpRequest& request) {
  global_init();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail("could not start an HTTP request");
  HttpResponse response;
  Sink sink{curl.get(), &response.body, request.max_body, &request.on_body};
  // libcurl writes a detailed message here when a transfer fails.
  char error[CURL_ERROR_SIZE] = {};
  std::string accept = "Accept: " + request.accept;
  // The header list must stay alive until curl_easy_perform returns, so the unique_ptr lives to
  // the end of the function.
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, accept.c_str()));
  std::string agent(kUserAgent);

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  // Feed and package come over TLS or not at all, also after a redirect.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // This keeps libcurl from using signals, so the time-out also works in threaded programs.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // A time-out of zero or less becomes 1 ms, because 0 would mean no time-out at all to libcurl.
  auto timeout_ms = request.timeout.count() > 0 ? request.timeout.count() : 1;
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms));
  // This lets libcurl refuse an announced length over the cap before the body arrives. max_body 0
  // turns this check off, but the callback still refuses any byte.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  // Tests and managed machines bring their own roots this way; then only those are trusted.
  if (const char* roots = std::getenv("SSL_CERT_FILE"); roots != nullptr && *roots != '\0') {
    curl_easy_setopt(c, CURLOPT_CAINFO, roots);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }

  CURLcode code = curl_easy_perform(c);
  // A callback error is returned unchanged, not wrapped in a transfer message.
  if (sink.forward_error) return std::unexpected(std::move(*sink.forward_error));
  // too_large comes from the callback, while FILESIZE_EXCEEDED comes from libcurl's check of an
  // announced length.
  if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return fail("the response from " + request.url + " is larger than " +
                std::to_string(request.max_body) + " bytes");
  }
  if (code != CURLE_OK) {
    // libcurl's own buffer text is preferred when it is filled, as it is more specific than the
    // generic message for the code.
    std::string detail = error[0] != '\0' ? error : curl_easy_strerror(code);
    if (code == CURLE_UNSUPPORTED_PROTOCOL) detail = "only https is allowed: " + detail;
    return fail("error sending request for url (" + request.url + "): " + detail);
  }
  // Any status, 404 included, is returned as a response; callers decide what counts as success.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

std::string status_text(long status) {
  static constexpr std::pair<long, const char*> kReasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // A linear search over the table; an unknown code gives the digits alone, e.g. 299 gives "299".
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return std::to_string(status) + " " + reason;
  }
  return std::to_string(status);
}

}  // namespace webshell::components
