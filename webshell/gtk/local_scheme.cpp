/*
 * Serves the application's local scheme from a WebKit web context. register_local_scheme puts the
 * asset source and the content policy in a heap SchemeServer and hands it to WebKit as handler
 * data, with a destroy callback that deletes it. It also marks the scheme as secure and
 * CORS-enabled. For each request, answer_request asks serve_local_request for a LocalResponse,
 * wraps the body in a memory stream, sets the status and headers, and finishes the request before
 * it returns.
 */
#include "webshell/gtk/local_scheme.h"

#include <libsoup/soup.h>

#include <memory>

namespace webshell::gtk {
namespace {

struct SchemeServer {
  const webshell::AssetSource* assets;
  std::string content_policy;
};

// Lets unique_ptr drop the single reference held on a GObject that was returned as new.
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

const char* reason_phrase(int status) {
  // Gives the reason text for the status line: 200 gets "OK" and every other status gets the same
  // fallback phrase.
  return status == 200 ? "OK" : "Internal Server Error";
}

void answer_request(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto* server = static_cast<const SchemeServer*>(user_data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // A null URI is served as if it were the empty string.
  LocalResponse answer =
      serve_local_request(*server->assets, uri ? uri : "", server->content_policy);

  const gsize length = answer.body.size();
  // g_bytes_new copies the body, so the stream does not depend on `answer`, which goes away at
  // return; the local reference is dropped once the stream holds its own.
  GBytes* bytes = g_bytes_new(answer.body.data(), length);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);

  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(length)));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status),
                                        reason_phrase(answer.status));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", answer.content_type.c_str());
  // An absent or empty policy adds no Content-Security-Policy header at all.
  if (answer.content_security_policy && !answer.content_security_policy->empty()) {
    soup_message_headers_replace(headers, "Content-Security-Policy",
                                 answer.content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
  // Answers at once. The stream and response references held here are released when the function
  // returns.
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_local_scheme(WebKitWebContext* context, const webshell::AssetSource* assets,
                           std::string content_policy) {
  const std::string scheme(kLocalScheme);
  // From here WebKit owns this object: the destroy callback deletes it when the scheme handler is
  // released.
  auto* server = new SchemeServer{assets, std::move(content_policy)};
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), answer_request, server,
                                         [](gpointer p) { delete static_cast<SchemeServer*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace webshell::gtk
