#pragma once
// Builds CommandCalls with a responder that records the one answer.
#include <memory>
#include <optional>
#include <string>

#include "webshell/ipc.h"

struct RecordedCall {
  webshell::CommandCall call;
  std::shared_ptr<std::optional<webshell::CommandAnswer>> answer = std::make_shared<std::optional<webshell::CommandAnswer>>();

  // A call whose arguments are the given JSON text.
  static RecordedCall json(std::string command, const std::string& args = "{}") {
    RecordedCall r;
    r.call.command = std::move(command);
    r.call.args = nlohmann::json::parse(args);
    r.call.responder = webshell::Responder([slot = r.answer](webshell::CommandAnswer a) { *slot = std::move(a); });
    return r;
  }
  static RecordedCall bytes(std::string command) {
    RecordedCall r = json(std::move(command));
    r.call.args = webshell::Bytes{1, 2, 3};
    return r;
  }

  bool answered() const { return answer->has_value(); }
  // "ok:<compact JSON>" or "err:<text>", so a table can hold both outcomes.
  std::string outcome() const {
    if (!answer->has_value()) return "unanswered";
    const auto& a = **answer;
    return a ? "ok:" + a->dump() : "err:" + a.error().message;
  }
};
