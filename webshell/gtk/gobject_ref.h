// RAII owners for the GLib/GTK/WebKit objects the backend keeps. Main thread only, like the
// objects themselves.
#pragma once

#include <glib-object.h>
#include <webkit2/webkit2.h>

#include <utility>

namespace webshell::gtk {

// One strong reference to a reference-counted object; `Counting` says how to take (`sink`:
// the first reference of an owner, `ref`: a copy's) and drop (`unref`) one.
template <class T, class Counting>
class CountedRef {
 public:
  CountedRef() = default;
  // Takes over a reference the caller owns (a "transfer full" return value).
  static CountedRef adopt(T* object) {
    CountedRef ref;
    ref.object_ = object;
    return ref;
  }
  // Adds a reference of its own.
  static CountedRef retain(T* object) {
    return adopt(object != nullptr ? Counting::sink(object) : nullptr);
  }
  CountedRef(const CountedRef& other)
      : object_(other.object_ != nullptr ? Counting::ref(other.object_) : nullptr) {}
  CountedRef(CountedRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  CountedRef& operator=(CountedRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~CountedRef() {
    if (object_ != nullptr) Counting::unref(object_);
  }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset() { *this = CountedRef(); }

 private:
  T* object_ = nullptr;
};

// GObjects: a floating reference is sunk by the first owner.
template <class T>
struct GObjectCounting {
  static T* sink(T* object) { return static_cast<T*>(g_object_ref_sink(object)); }
  static T* ref(T* object) { return static_cast<T*>(g_object_ref(object)); }
  static void unref(T* object) { g_object_unref(object); }
};
template <class T>
using GObjectRef = CountedRef<T, GObjectCounting<T>>;

// Reference-counted boxed WebKit types (user scripts, script-message replies).
template <class T, T* (*Ref)(T*), void (*Unref)(T*)>
struct BoxedCounting {
  static T* sink(T* value) { return Ref(value); }
  static T* ref(T* value) { return Ref(value); }
  static void unref(T* value) { Unref(value); }
};
using UserScriptRef =
    CountedRef<WebKitUserScript,
               BoxedCounting<WebKitUserScript, webkit_user_script_ref, webkit_user_script_unref>>;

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
