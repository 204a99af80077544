#pragma once
// One owner for a GObject reference, released with g_object_unref, and one for memory that
// GLib hands over to be released with g_free.

#include <glib-object.h>

#include <memory>
#include <utility>

namespace lirn_lib::shell {

template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  /// Takes over a reference the caller already owns (a "transfer full" result).
  static GObjectPtr adopt(T* p) noexcept { return GObjectPtr(p); }
  /// Adds a reference of its own.
  static GObjectPtr ref(T* p) noexcept {
    if (p) g_object_ref(p);
    return GObjectPtr(p);
  }
  GObjectPtr(GObjectPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  ~GObjectPtr() { reset(); }

  T* get() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  void reset() noexcept {
    if (p_) g_object_unref(std::exchange(p_, nullptr));
  }

 private:
  explicit GObjectPtr(T* p) noexcept : p_(p) {}
  T* p_ = nullptr;
};

struct GFree {
  void operator()(void* p) const noexcept { g_free(p); }
};

/// Memory a "transfer full" result hands over for g_free (paths, texts).
template <class T = char>
using GFreePtr = std::unique_ptr<T, GFree>;

/// Runs `fn` once on the GTK main thread (at once when already there); safe from any thread.
template <class F>
void on_main_thread(F fn) {
  auto* boxed = new F(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<F*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<F*>(data); });
}

/// Shares `p`; the last owner to let go may be any thread, but `p` is deleted on the GTK main
/// thread: WebKit and JavaScriptCore objects (a script reply, its script context) may only
/// be released there.
template <class T>
std::shared_ptr<T> shared_on_main_thread(T* p) {
  return std::shared_ptr<T>(p, [](T* q) { on_main_thread([q] { delete q; }); });
}

/// Runs `fn` on the GTK main thread once the events already waiting have been handled
/// (an idle source), so messages a page sent together arrive before it runs.
template <class F>
void on_main_thread_later(F fn) {
  auto* boxed = new F(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        (*static_cast<F*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<F*>(data); });
}

}  // namespace lirn_lib::shell
