// The application's own URI scheme: the page's files served from the asset
// table, with the page's policy in their headers.

#include <string>

#include "corvalent/desktop/config.hpp"
#include "gtk_shell.hpp"

namespace corvalent::platform::gtk {

// The scheme serves the page; it is secure and answers cross-origin reads.
void GtkShell::register_scheme() {
  const std::string scheme(config::kScheme);
  // The constructor gets here before it can create a window, so the first page load already finds
  // the scheme. The shell is passed without a destroy notify: the context doesn't own it.
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(), &GtkShell::on_scheme, this,
                                         nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(sec, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme.c_str());
}

void GtkShell::on_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A missing or empty path is looked up as "/".
  auto served = assets::serve(*self->options_.assets, path != nullptr && *path ? path : "/",
                              config::kPolicy, {});
  if (!served) {
    // The request has to be finished on this branch too, or the page's load would stay pending.
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // The body moves to the heap because WebKit reads the stream after this function returns. GBytes
  // points into the string without copying, and its free function deletes the string with the last
  // reference.
  auto* body = new std::string(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  // Not released below: webkit_uri_scheme_response_set_http_headers takes ownership of the
  // headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
  if (!served->policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy", served->policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only the local references. The response holds the stream and the stream holds the
  // bytes, so the body lives until WebKit lets go of the response.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace corvalent::platform::gtk
