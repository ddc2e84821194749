#pragma once
// The korvel slot's commands: program installers arrive here in base64 chunks.
#include <cstdint>
#include <optional>
#include <string>

#include "downloads/download_slot.h"
#include "webshell/ipc.h"

namespace quarn {

// Answers the temporary file's path.
webshell::CommandAnswer quarn_korvel_begin(KorvelSlot& slot, const std::string& filename,
                                           std::optional<std::uint64_t> total);
// Answers the bytes received so far.
webshell::CommandAnswer quarn_korvel_chunk(KorvelSlot& slot, const std::string& data);
// Empties the slot and deletes its file; answers null, also for an empty slot.
webshell::CommandAnswer quarn_korvel_cancel(KorvelSlot& slot);

}  // namespace quarn
