// A web process extension for the memory benchmark: gives each page a
// `__corvalentCollect()` that runs a full, synchronous JavaScript garbage
// collection, so that memory read just after counts only what is kept.
// Loaded only when the program runs with CORVALENT_BENCH_EXTENSIONS naming
// its folder.

#include <JavaScriptCore/JavaScript.h>
#include <webkit2/webkit-web-extension.h>

// Exported by JavaScriptCore, declared in its private headers.
extern "C" JS_EXPORT void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);

namespace {

JSValueRef collect(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                   JSValueRef*) {
  JSSynchronousGarbageCollectForDebugging(ctx);
  return JSValueMakeUndefined(ctx);
}

void on_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSGlobalContextRef ctx = webkit_frame_get_javascript_context_for_script_world(frame, world);
  G_GNUC_END_IGNORE_DEPRECATIONS
  JSStringRef name = JSStringCreateWithUTF8CString("__corvalentCollect");
  JSObjectRef fn = JSObjectMakeFunctionWithCallback(ctx, name, collect);
  JSObjectSetProperty(ctx, JSContextGetGlobalObject(ctx), name, fn, kJSPropertyAttributeDontEnum,
                      nullptr);
  JSStringRelease(name);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_cleared), nullptr);
}
