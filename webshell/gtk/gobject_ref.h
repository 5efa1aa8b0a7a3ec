// RAII owners for the GLib/GTK/WebKit objects the backend keeps. Main thread only, like the
// objects themselves.
#pragma once

#include <glib-object.h>
#include <webkit2/webkit2.h>

#include <utility>

namespace webshell::gtk {

// One strong reference to a GObject.
template <class T>
class GObjectRef {
 public:
  GObjectRef() = default;
  // Takes over a reference the caller owns (a "transfer full" return value).
  static GObjectRef adopt(T* object) {
    GObjectRef ref;
    ref.object_ = object;
    return ref;
  }
  // Adds a reference of its own; a floating reference is sunk.
  static GObjectRef retain(T* object) {
    GObjectRef ref;
    if (object != nullptr) ref.object_ = static_cast<T*>(g_object_ref_sink(object));
    return ref;
  }
  GObjectRef(const GObjectRef& other) : object_(other.object_) {
    if (object_ != nullptr) g_object_ref(object_);
  }
  GObjectRef(GObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectRef& operator=(GObjectRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GObjectRef() {
    if (object_ != nullptr) g_object_unref(object_);
  }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset() { *this = GObjectRef(); }

 private:
  T* object_ = nullptr;
};

// A signal handler that is disconnected when this owner goes away (while the instance lives).
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, const char* signal, GCallback callback, gpointer data,
                   GConnectFlags flags = GConnectFlags(0))
      : instance_(instance),
        id_(g_signal_connect_data(instance, signal, callback, data, nullptr, flags)) {
    // A weak pointer clears instance_ when the object dies first, so the destructor never
    // touches a finalised object.
    g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  SignalConnection(SignalConnection&& other) noexcept { take(other); }
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      take(other);
    }
    return *this;
  }
  ~SignalConnection() { disconnect(); }

  void disconnect() {
    if (instance_ == nullptr) return;
    g_object_remove_weak_pointer(G_OBJECT(instance_), &instance_);
    if (g_signal_handler_is_connected(instance_, id_)) g_signal_handler_disconnect(instance_, id_);
    instance_ = nullptr;
  }

 private:
  void take(SignalConnection& other) {
    instance_ = other.instance_;
    id_ = other.id_;
    if (instance_ != nullptr) {
      g_object_remove_weak_pointer(G_OBJECT(instance_), &other.instance_);
      g_object_add_weak_pointer(G_OBJECT(instance_), &instance_);
    }
    other.instance_ = nullptr;
  }
  gpointer instance_ = nullptr;
  gulong id_ = 0;
};

// Reference-counted boxed WebKit types (user scripts, script-message replies).
template <class T, T* (*Ref)(T*), void (*Unref)(T*)>
class BoxedRef {
 public:
  BoxedRef() = default;
  static BoxedRef adopt(T* value) {
    BoxedRef ref;
    ref.value_ = value;
    return ref;
  }
  static BoxedRef retain(T* value) { return adopt(value != nullptr ? Ref(value) : nullptr); }
  BoxedRef(const BoxedRef& other) : value_(other.value_ != nullptr ? Ref(other.value_) : nullptr) {}
  BoxedRef(BoxedRef&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  BoxedRef& operator=(BoxedRef other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }
  ~BoxedRef() {
    if (value_ != nullptr) Unref(value_);
  }
  T* get() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }

 private:
  T* value_ = nullptr;
};

using UserScriptRef = BoxedRef<WebKitUserScript, webkit_user_script_ref, webkit_user_script_unref>;

// A g_malloc'ed string.
class GCharPtr {
 public:
  explicit GCharPtr(gchar* text = nullptr) : text_(text) {}
  GCharPtr(const GCharPtr&) = delete;
  GCharPtr& operator=(const GCharPtr&) = delete;
  ~GCharPtr() { g_free(text_); }
  const gchar* get() const { return text_; }
  explicit operator bool() const { return text_ != nullptr; }

 private:
  gchar* text_;
};

}  // namespace webshell::gtk
