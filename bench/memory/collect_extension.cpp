// A web process extension for the memory benchmark: gives each page a
// `__corvalentCollect()` that runs a full, synchronous JavaScript garbage
// collection, so that memory read just after counts only what is kept, and
// `__corvalentHeap()`, the JavaScript heap's figures.
// Loaded only when the program runs with --test-hooks and
// CORVALENT_BENCH_EXTENSIONS naming its folder.

#include <JavaScriptCore/JavaScript.h>
#include <webkit2/webkit-web-extension.h>

// Exported by JavaScriptCore, declared in its private headers.
extern "C" JS_EXPORT void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);
extern "C" JS_EXPORT JSObjectRef JSGetMemoryUsageStatistics(JSContextRef ctx);

namespace {

JSValueRef collect(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                   JSValueRef*) {
  JSSynchronousGarbageCollectForDebugging(ctx);
  return JSValueMakeUndefined(ctx);
}

// The JavaScript heap's size, its objects and their counts by type.
JSValueRef heap(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                JSValueRef*) {
  return JSGetMemoryUsageStatistics(ctx);
}

void define(JSContextRef ctx, const char* name, JSObjectCallAsFunctionCallback fn) {
  JSStringRef s = JSStringCreateWithUTF8CString(name);
  JSObjectSetProperty(ctx, JSContextGetGlobalObject(ctx), s,
                      JSObjectMakeFunctionWithCallback(ctx, s, fn), kJSPropertyAttributeDontEnum,
                      nullptr);
  JSStringRelease(s);
}

void on_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSGlobalContextRef ctx = webkit_frame_get_javascript_context_for_script_world(frame, world);
  G_GNUC_END_IGNORE_DEPRECATIONS
  define(ctx, "__corvalentCollect", collect);
  define(ctx, "__corvalentHeap", heap);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_cleared), nullptr);
}
