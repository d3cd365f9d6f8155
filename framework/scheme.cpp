#include "framework/scheme.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>

#include "framework/application.h"
#include "framework/assets.h"
#include "framework/gobject_ptr.h"
#include "framework/outbox.h"
#include "framework/plugins.h"

namespace framework {

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Answers a scheme request on the main thread.
void finish(WebKitURISchemeRequest* request, const Answer& answer, const Headers& extra) {
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), answer.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), answer.mime.c_str());
  // The page sees Content-Type only through the headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer.mime.c_str());
  for (const auto& [name, value] : extra) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

std::string_view header_of(SoupMessageHeaders* headers, const char* name) {
  if (!headers) return {};
  const char* value = soup_message_headers_get_one(headers, name);
  return value ? std::string_view(value) : std::string_view();
}

// Reads a request body to the end without blocking the main loop, then calls `done`.
struct BodyReader {
  GObjectPtr<GInputStream> stream;
  std::vector<std::uint8_t> data;
  std::function<void(std::optional<std::vector<std::uint8_t>>)> done;

  void next() {
    g_input_stream_read_bytes_async(stream.get(), 256 * 1024, G_PRIORITY_DEFAULT, nullptr, &BodyReader::on_read, this);
  }
  static void on_read(GObject* source, GAsyncResult* result, gpointer self) {
    auto* reader = static_cast<BodyReader*>(self);
    GError* error = nullptr;
    GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    gsize size = 0;
    const auto* p = chunk ? static_cast<const std::uint8_t*>(g_bytes_get_data(chunk, &size)) : nullptr;
    if (!chunk || size == 0) {
      // A stream that failed part way gives no body: a cut one would pass for the whole.
      bool failed = !chunk || error;
      g_clear_error(&error);
      if (chunk) g_bytes_unref(chunk);
      auto done = std::move(reader->done);
      auto data = std::move(reader->data);
      delete reader;
      if (failed)
        done(std::nullopt);
      else
        done(std::move(data));
      return;
    }
    reader->data.insert(reader->data.end(), p, p + size);
    g_bytes_unref(chunk);
    reader->next();
  }
};

}  // namespace

void read_request_body(GInputStream* input, std::function<void(std::optional<std::vector<std::uint8_t>>)> done) {
  if (!input) {
    done(std::vector<std::uint8_t>());
    return;
  }
  auto* reader = new BodyReader{GObjectPtr<GInputStream>::ref(input), {}, std::move(done)};
  reader->next();
}

void Application::serve_app_scheme(WebKitURISchemeRequest* request) {
  if (!context_.assets) {
    finish(request, Answer{500, "text/plain", {}}, {});
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  AssetResponse asset = serve_asset(context_.assets->files, path ? path : "", context_.csp);
  Headers extra;
  if (asset.csp) extra.emplace_back("Content-Security-Policy", *asset.csp);
  finish(request, Answer{asset.status, asset.mime, std::move(asset.body)}, extra);
}

void Application::serve_ipc_scheme(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  Headers cors = {{"Access-Control-Allow-Origin", origin_}, {"Access-Control-Expose-Headers", "*"}};
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  Window* from = nullptr;
  for (auto& [label, w] : windows_)
    if (w->view() == view) from = w.get();
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!from || !method || std::string_view(method) != "POST" ||
      !caller_allowed(header_of(headers, "Origin"), header_of(headers, "Referer"), header_of(headers, "Kiv-Invoke-Key"),
                      key_, origin_)) {
    // Our origin only: a foreign page still cannot read the answer.
    std::string text = json_string("the caller is not one of the program's pages");
    finish(request, Answer{403, "application/json", std::vector<std::uint8_t>(text.begin(), text.end())}, cors);
    return;
  }

  Call call;
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string name = path ? path : "";
  while (!name.empty() && name.front() == '/') name.erase(0, 1);
  call.name = url_decode(name);
  call.window = from->label();
  call.webview = from->label();
  call.outbox = from->outbox();
  call.page = from->outbox()->page();
  if (headers) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char *key, *value;
    while (soup_message_headers_iter_next(&iter, &key, &value)) {
      std::string lower(key);
      for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
      call.headers[lower] = value;
    }
  }
  call.content_type = call.header("content-type");

  auto* held = static_cast<WebKitURISchemeRequest*>(g_object_ref(request));
  Reply reply([held, cors](Answer answer) {
    struct Pending {
      WebKitURISchemeRequest* request;
      Answer answer;
      Headers cors;
    };
    auto* pending = new Pending{held, std::move(answer), cors};
    // WebKit is touched only on the main thread, whoever answers.
    g_main_context_invoke(
        nullptr,
        +[](gpointer data) -> gboolean {
          auto* p = static_cast<Pending*>(data);
          finish(p->request, p->answer, p->cors);
          g_object_unref(p->request);
          delete p;
          return G_SOURCE_REMOVE;
        },
        pending);
  });
  auto shared_call = std::make_shared<Call>(std::move(call));
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  read_request_body(webkit_uri_scheme_request_get_http_body(request),
                    [this, shared_call, shared_reply](std::optional<std::vector<std::uint8_t>> body) {
                      if (!body) {
                        shared_reply->error(json_string("the arguments of " + shared_call->name + " could not be read"));
                        return;
                      }
                      shared_call->body = std::move(*body);
                      dispatch(std::move(*shared_call), std::move(*shared_reply));
                    });
}

namespace {

// A member of a script message's object as text; none when it is missing or not a string.
std::optional<std::string> string_member(JSCValue* object, const char* name) {
  GObjectPtr<JSCValue> member(jsc_value_object_get_property(object, name));
  if (!member || !jsc_value_is_string(member.get())) return std::nullopt;
  gchar* text = jsc_value_to_string(member.get());
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

}  // namespace

void Application::serve_page_message(const std::string& label, JSCValue* message) {
  Window* from = window(label);
  if (!from || !message || !jsc_value_is_object(message)) return;
  // The key stands in for the scheme's origin check: only our own origin's top frame gets it.
  auto key = string_member(message, "k");
  if (!key || !key_matches(*key, key_)) {
    std::fprintf(stderr, "a message from window %s without the program's key was dropped\n", label.c_str());
    return;
  }
  auto name = string_member(message, "c");
  auto body = string_member(message, "b");
  if (!name || !body) return;
  Call call;
  call.name = std::move(*name);
  call.body.assign(body->begin(), body->end());
  call.content_type = "application/json";
  call.headers["content-type"] = call.content_type;
  call.window = label;
  call.webview = label;
  call.outbox = from->outbox();
  call.page = from->outbox()->page();
  // Nobody reads the answer; a failure is at least told.
  Reply reply([command = call.name, label](Answer answer) {
    if (answer.status == 200) return;
    std::fprintf(stderr, "the message %s of window %s failed: %.*s\n", command.c_str(), label.c_str(),
                 static_cast<int>(std::min<std::size_t>(answer.body.size(), 500)),
                 reinterpret_cast<const char*>(answer.body.data()));
  });
  dispatch(std::move(call), std::move(reply));
}

void Application::dispatch(Call call, Reply reply) {
  if (call.name.starts_with("plugin:")) {
    // Every caller that got this far is one of the program's own pages.
    if (auto refusal = access_.check(call.name, call.window, call.webview, true)) {
      reply.error(json_string(*refusal));
      return;
    }
    Plugins::handle(*this, std::move(call), std::move(reply));
    return;
  }
  if (options_.automation && call.name.starts_with("automation:")) {
    dispatch_automation(std::move(call), std::move(reply));
    return;
  }
  if (!handler_) {
    reply.error(json_string("Command " + call.name + " not found"));
    return;
  }
  handler_(std::move(call), std::move(reply));
}

}  // namespace framework
