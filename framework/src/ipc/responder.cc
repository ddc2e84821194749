#include "webshell/ipc.h"

namespace webshell {

Responder::State::~State() {
  // Every call gets its one answer, even when the code that took it dropped it.
  if (!done.exchange(true) && sink) sink(fail("the command ended without an answer"));
}

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Responder::answer(CommandAnswer answer) const {
  if (!state_ || state_->done.exchange(true)) return;
  auto sink = std::move(state_->sink);
  if (sink) sink(std::move(answer));
}

bool Responder::answered() const { return !state_ || state_->done; }

}  // namespace webshell
