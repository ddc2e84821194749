#include "main/dispatch.h"

namespace quarn {

bool dispatch_command(webshell::CommandCall&) { return false; }

}  // namespace quarn
