/*
 * Connects WebKit downloads to the window's download hook. When a download starts, a
 * `DownloadRecord` is attached to it as object data and freed with it. The record holds a copy of
 * the view's hook, its label and the request address. At "decide-destination" the hook sees a
 * `DownloadRequested` event; it may change the destination or cancel. "failed" only records the
 * error, and "finished" reports a single `DownloadFinished` to the same hook, for allowed
 * downloads only. Separately, each view's response policy turns responses it cannot show, or
 * attachments, into downloads.
 */
#include "webshell/gtk/downloads.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "webshell/core/app.h"
#include "webshell/gtk/compat.h"
#include "webshell/gtk/windows.h"

namespace webshell::gtk {
namespace {

// One download's bookkeeping, owned by the WebKitDownload object.
struct DownloadRecord {
  // The record holds the runtime weakly, so an active download does not keep the runtime alive.
  std::weak_ptr<Runtime> runtime;
  std::string label;  // the window whose hook decides
  DownloadHook hook;  // kept so that the end is reported even after the window closed
  // This is nullopt when the request address does not parse; such a download is cancelled when its
  // destination is decided.
  std::optional<url::Url> address;
  // This is set only after the hook agrees. `on_finished` reports nothing without it.
  bool allowed = false;
  bool failed = false;
  std::optional<std::string> error;
  // This makes sure at most one end is reported per download.
  bool reported = false;
};

constexpr const char* kRecordKey = "webshell-download";

DownloadRecord* record_of(WebKitDownload* download) {
  return static_cast<DownloadRecord*>(g_object_get_data(G_OBJECT(download), kRecordKey));
}

std::filesystem::path proposed_destination(Runtime& runtime, const gchar* suggested) {
  // Only the suggestion's last component: a name never chooses the folder.
  std::filesystem::path name =
      std::filesystem::path(suggested != nullptr ? suggested : "").filename();
  if (name.empty() || name == "." || name == "..") name = "download";
  auto folder = downloads_directory(runtime.self());
  return folder ? *folder / name : name;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  DownloadRecord* record = record_of(download);
  std::shared_ptr<Runtime> runtime = record != nullptr ? record->runtime.lock() : nullptr;
  // Views without a download hook keep WebKit's own choice (the Downloads folder).
  if (runtime && !record->hook) return FALSE;
  // The download is cancelled if the runtime is gone or the address did not parse. Returning TRUE
  // keeps WebKit from choosing a destination itself.
  if (!runtime || !record->address) {
    webkit_download_cancel(download);
    return TRUE;
  }
  WebDownloadEvent event =
      DownloadRequested{*record->address, proposed_destination(*runtime, suggested)};
  DownloadHook hook = record->hook;
  // The hook gets the event by reference, so it may rewrite the destination, which is read back
  // below.
  bool go_on = hook(WebView(runtime->self(), record->label), event);
  if (!go_on) {
    webkit_download_cancel(download);
    return TRUE;
  }
  record->allowed = true;
  const auto& decided = std::get<DownloadRequested>(event).destination;
  // An existing file at the destination is never replaced.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, compat::download_destination_argument(decided).c_str());
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  DownloadRecord* record = record_of(download);
  if (record == nullptr) return;
  record->failed = true;
  // Only the message is kept; the GError belongs to WebKit.
  if (error != nullptr && error->message != nullptr) record->error = error->message;
}

// Reported once, for downloads the hook let go on; "failed" comes before "finished".
void on_finished(WebKitDownload* download, gpointer) {
  DownloadRecord* record = record_of(download);
  // Downloads the hook refused, or that were cancelled before it was asked, are not reported.
  if (record == nullptr || !record->allowed || record->reported) return;
  record->reported = true;
  std::shared_ptr<Runtime> runtime = record->runtime.lock();
  if (!runtime) return;
  DownloadFinished finished;
  // `allowed` is set only when the address parsed, so it is present here.
  finished.url = *record->address;
  // The destination is read back from WebKit and converted from a file URI to a path where needed.
  finished.path = compat::download_destination_path(webkit_download_get_destination(download));
  finished.success = !record->failed;
  finished.error = record->error;
  WebDownloadEvent event = std::move(finished);
  DownloadHook hook = record->hook;
  hook(WebView(runtime->self(), record->label), event);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* runtime = static_cast<Runtime*>(data);
  auto* record = new DownloadRecord;
  record->runtime = runtime->weak_self;
  // If no entry owns the view, the label and hook stay empty, and WebKit picks the destination
  // itself.
  if (WindowEntry* entry = find_entry(*runtime, webkit_download_get_web_view(download))) {
    record->label = entry->label;
    record->hook = entry->download_hook;
  }
  WebKitURIRequest* request = webkit_download_get_request(download);
  const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (auto address = url::parse(uri != nullptr ? uri : "")) record->address = std::move(*address);
  // Attaching the record as object data frees it when the download object is finalized.
  g_object_set_data_full(G_OBJECT(download), kRecordKey, record,
                         [](gpointer p) { delete static_cast<DownloadRecord*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  if (headers == nullptr) return false;
  char* disposition = nullptr;
  // Only an exact, case-insensitive "attachment" counts; "inline" or a missing header does not.
  if (!soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) return false;
  GCharPtr owned(disposition);
  return g_ascii_strcasecmp(disposition, "attachment") == 0;
}

// A response the view cannot show, or one its server marks as an attachment, is saved, as a
// browser would; WebKit's own default drops it without a word.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
  if (response == nullptr) return FALSE;
  // No content: nothing to show and nothing to save.
  guint status = webkit_uri_response_get_status_code(response);
  // 204 and 205 carry no content, so they are left to WebKit.
  if (status == 204 || status == 205) return FALSE;
  if (webkit_response_policy_decision_is_mime_type_supported(response_decision) &&
      !is_attachment(response)) {
    return FALSE;
  }
  // Returning TRUE means the decision has been taken here: the response is saved.
  webkit_policy_decision_download(decision);
  return TRUE;
}

}  // namespace

void connect_download_policy(WindowEntry& entry) {
  // The handler needs no data, so nullptr is passed.
  entry.connections.emplace_back(entry.view.get(), "decide-policy", G_CALLBACK(on_decide_policy),
                                 nullptr);
}

void connect_downloads(Runtime& runtime) {
  // The runtime pointer is the signal data; the connection lives in the same backend state.
  gtk::backend_state(runtime).context_connections.emplace_back(
      gtk::backend_state(runtime).context.get(), "download-started",
      G_CALLBACK(on_download_started), &runtime);
}

}  // namespace webshell::gtk
