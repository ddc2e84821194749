// Facts about the application: its name, version and identifier, and the layer's version.
#include "core/core_commands.h"

namespace webshell {
namespace {

// The version of this layer, answered by "webshell_version".
constexpr std::string_view kLayerVersion = "1.0.0";

CommandAnswer version(AppState& app, CommandCall&) { return app.config.version; }
CommandAnswer name(AppState& app, CommandCall&) { return app.config.product_name; }
CommandAnswer identifier(AppState& app, CommandCall&) { return app.config.identifier; }
// The program cannot tell how it was packaged (a .deb, an AppImage or a plain build look the
// same from inside), so it does not guess.
CommandAnswer bundle_type(AppState&, CommandCall&) { return nullptr; }
// The application has no events of its own to deliver; listeners are accepted and never called.
CommandAnswer register_listener(AppState&, CommandCall&) { return nullptr; }
CommandAnswer remove_listener(AppState&, CommandCall&) { return nullptr; }
CommandAnswer supports_multiple_windows(AppState&, CommandCall&) { return true; }
CommandAnswer webshell_version(AppState&, CommandCall&) { return std::string(kLayerVersion); }

constexpr CoreCommand kCommands[] = {
    {"bundle_type", bundle_type},
    {"identifier", identifier},
    {"name", name},
    {"register_listener", register_listener},
    {"remove_listener", remove_listener},
    {"supports_multiple_windows", supports_multiple_windows},
    {"version", version},
    {"webshell_version", webshell_version},
};

}  // namespace

std::span<const CoreCommand> app_commands() { return kCommands; }

}  // namespace webshell
