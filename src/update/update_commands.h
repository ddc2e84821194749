#pragma once
// Self-update: the update slot's begin and chunk (with progress events to the page), starting
// the downloaded installer, and leaving so that the installer can replace the program.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "downloads/download_slot.h"
#include "webshell/app.h"
#include "webshell/ipc.h"

namespace quarn {

inline constexpr char kUpdateProgressEvent[] = "quarn://update-progress";

// -1 when nothing was announced, else received / total in percent, rounded half away from zero
// and capped at 100.
std::int32_t update_percent(std::uint64_t received, std::uint64_t total);

// {"received", "total", "percent"}, in that order.
nlohmann::ordered_json update_progress(std::uint64_t received, std::uint64_t total);

void emit_update_progress(const webshell::App& app, const nlohmann::ordered_json& progress);

webshell::CommandAnswer quarn_update_begin(UpdateSlot& slot, const std::string& filename,
                                           std::optional<std::uint64_t> total);

// Appends a chunk; after the slot's lock is released, hands the progress to `emit`.
using ProgressSink = std::function<void(const nlohmann::ordered_json&)>;
webshell::CommandAnswer update_chunk(UpdateSlot& slot, const std::string& data, const ProgressSink& emit);
webshell::CommandAnswer quarn_update_chunk(const webshell::App& app, UpdateSlot& slot, const std::string& data);

// Checks the download, starts its installer and, once it runs, `after_start`; answers the path.
// The slot keeps its download either way.
webshell::CommandAnswer update_install(UpdateSlot& slot, const std::function<void()>& after_start);
webshell::CommandAnswer quarn_update_install(const std::shared_ptr<webshell::App>& app, UpdateSlot& slot);

// Asks the event loop to end the application with status 0 in 0.9 s, from a timer of the loop.
void quit_after_update(const std::shared_ptr<webshell::App>& app);

}  // namespace quarn
