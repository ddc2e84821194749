#include "main/dispatch.h"

#include <string_view>

#include "main/gate_commands.h"
#include "webshell/args.h"
#include "webshell/runtime.h"

namespace quarn {
namespace {

using webshell::CommandAnswer;
using webshell::CommandCall;

// "Sync" commands run inside the call, on the main thread; "Task" commands run on the
// asynchronous runtime and read their arguments there.
enum class Runs { Sync, Task };

// Reads the command's parameters in order (the first bad one is the answer) and runs its body.
using Runner = CommandAnswer (*)(CommandCall& call);

struct CommandEntry {
  std::string_view name;
  Runs runs;
  Runner run;
};

CommandAnswer failed(const webshell::Error& error) { return std::unexpected(error.message); }

// A command whose only parameter is the calling window.
template <CommandAnswer (*Body)(const webshell::Window&)>
CommandAnswer with_calling_window(CommandCall& call) {
  auto window = webshell::args::calling_window(call);
  if (!window) return failed(window.error());
  return Body(*window);
}

// The shell's commands. A name is listed only once its body exists: any other name is left to
// the layer, which answers "Command {} not found".
constexpr CommandEntry kCommands[] = {
    {"quarn_app_ready", Runs::Sync, with_calling_window<app_ready_command>},
    {"quarn_gate_open", Runs::Sync, with_calling_window<gate_open_command>},
    {"quarn_gate_show", Runs::Sync, with_calling_window<gate_show_command>},
};

const CommandEntry* find_command(std::string_view name) {
  for (const CommandEntry& entry : kCommands)
    if (entry.name == name) return &entry;
  return nullptr;
}

}  // namespace

bool dispatch_command(CommandCall& call) {
  const CommandEntry* entry = find_command(call.command);
  if (!entry) return false;
  if (entry->runs == Runs::Sync) {
    call.responder.answer(entry->run(call));
    return true;
  }
  webshell::Runtime::spawn([run = entry->run, task_call = std::move(call)]() mutable {
    task_call.responder.answer(run(task_call));
  });
  return true;
}

}  // namespace quarn
