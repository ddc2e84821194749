#pragma once
#include "webshell/ipc.h"

namespace quarn {

// The handler of the shell's own IPC commands: true when the name is one of them (the call is
// then answered, at once or when its task ends); false leaves it to the layer ("not found").
bool dispatch_command(webshell::CommandCall& call);

}  // namespace quarn
