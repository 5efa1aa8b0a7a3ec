/*
 * Delivers each page call's result to its sink once. The first ok or error marks the shared state
 * settled and every later one is dropped. A default-constructed reply has no state, so it never
 * settles and calls nothing.
 */
#include "webshell/core/command.h"

#include <utility>

namespace webshell {

CommandReply::CommandReply(Sink sink) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
}

void CommandReply::ok(Json value) const {
  // exchange returns the earlier flag, so only the first of several racing ok or error calls sees
  // false and reaches the sink.
  if (!state_ || state_->settled.exchange(true)) return;
  if (state_->sink) state_->sink(Result<Json>(std::move(value)));
}

void CommandReply::error(std::string text) const {
  if (!state_ || state_->settled.exchange(true)) return;
  if (state_->sink) state_->sink(fail(std::move(text)));
}

bool CommandReply::settled() const {
  return state_ && state_->settled.load();
}

}  // namespace webshell
