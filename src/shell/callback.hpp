#pragma once
// GLib's C callbacks with a C++ callable behind them. The callable is moved to the heap and
// freed by GLib's destroy notify, so whoever connects owns nothing afterwards: the closure
// lives exactly as long as the connection (or the registration) does.

#include <glib-object.h>

#include <utility>

namespace lirn_lib::shell {

namespace detail {

template <class Sig>
struct Trampoline;

// A signal handler gets the instance and the signal's arguments, then the user data.
template <class R, class... A>
struct Trampoline<R(A...)> {
  template <class F>
  static R call(A... args, gpointer data) {
    return (*static_cast<F*>(data))(args...);
  }
};

}  // namespace detail

/// A callable as GLib's (function, data, destroy notify) triple for C APIs that take one.
template <class Sig, class F>
struct OwnedCallback {
  using Fn = decltype(&detail::Trampoline<Sig>::template call<F>);
  Fn fn;
  gpointer data;
  GDestroyNotify destroy;
};

template <class Sig, class F>
OwnedCallback<Sig, F> own_callback(F fn) {
  return {&detail::Trampoline<Sig>::template call<F>, new F(std::move(fn)),
          [](gpointer d) { delete static_cast<F*>(d); }};
}

/// Connects `fn` to `signal` of `instance`. `Sig` is the handler's C signature without the
/// trailing user data, e.g. `gboolean(GtkWindow*)` for "close-request".
template <class Sig, class F>
gulong connect_signal(gpointer instance, const char* signal, F fn, GConnectFlags flags = {}) {
  return g_signal_connect_data(
      instance, signal, G_CALLBACK((&detail::Trampoline<Sig>::template call<F>)),
      new F(std::move(fn)), [](gpointer d, GClosure*) { delete static_cast<F*>(d); }, flags);
}

}  // namespace lirn_lib::shell
