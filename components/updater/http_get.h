// One HTTPS GET through libcurl with a total time-out and a cap on the body.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "webshell/base/result.h"

namespace webshell::components {

struct HttpRequest {
  std::string url;
  std::string accept;
  std::chrono::milliseconds timeout{30000};
  std::size_t max_body = 0;
  // When set, the body goes here piece by piece instead of into the response; an error stops
  // the transfer and is the request's error.
  std::function<Result<void>(std::span<const std::uint8_t>)> on_body;
};

struct HttpResponse {
  long status = 0;
  std::vector<std::uint8_t> body;
};

// Only https is spoken, for the address and for every redirect. An error for connection,
// TLS, time-out, other schemes and over-long bodies; any status is a response.
Result<HttpResponse> http_get(const HttpRequest& request);

// "404 Not Found": the code and its standard reason phrase (the code alone when unknown).
std::string status_text(long status);

}  // namespace webshell::components
