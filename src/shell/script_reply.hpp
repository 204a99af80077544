#pragma once
// Answers of script messages: one JSON text, {"ok": value} or {"error": text}, that the
// pages' scripts unpack, so a rejection carries the bare error text.

#include <string>

#include <webkit/webkit.h>

#include "commands/answer_text.hpp"
#include "commands/invocation.hpp"
#include "shell/gobject_ptr.hpp"

namespace lirn_lib::shell {

inline std::string reply_envelope(const commands::Answer& answer) {
  if (answer.ok()) return "{\"ok\":" + commands::answer_text(answer.value()) + "}";
  commands::Json out{{"error", answer.error().message}};
  return out.dump(-1, ' ', false, commands::Json::error_handler_t::replace);
}

/// Holds a reply past its signal handler; answer() must run on the main thread.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(GObjectPtr<JSCContext>::ref(context)) {}
  ~PendingReply() { webkit_script_message_reply_unref(reply_); }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const commands::Answer& a) {
    auto value = GObjectPtr<JSCValue>::adopt(
        jsc_value_new_string(context_.get(), reply_envelope(a).c_str()));
    webkit_script_message_reply_return_value(reply_, value.get());
  }

 private:
  WebKitScriptMessageReply* reply_;
  GObjectPtr<JSCContext> context_;
};

}  // namespace lirn_lib::shell
