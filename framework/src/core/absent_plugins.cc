// Plugins whose features this layer does not have: every command answers why. The shell's
// grants take every core plugin's default permissions whole, these plugins' included, so a page
// is allowed to call them; it then learns that the feature is missing in this shell, where
// "not found" would read as a misspelt name or a wrong grant.
#include "core/core_commands.h"

namespace webshell {
namespace {

CommandAnswer no_images(AppState&, CommandCall&) { return fail("images are not available in this shell"); }
CommandAnswer no_menus(AppState&, CommandCall&) { return fail("menus are not available in this shell"); }
CommandAnswer no_resources(AppState&, CommandCall&) {
  return fail("resources are not available in this shell");
}
CommandAnswer no_tray(AppState&, CommandCall&) {
  return fail("tray icons are not available in this shell");
}

constexpr CoreCommand kImage[] = {
    {"from_bytes", no_images}, {"from_path", no_images}, {"new", no_images}, {"rgba", no_images}, {"size", no_images},
};

constexpr CoreCommand kMenu[] = {
    {"append", no_menus},
    {"create_default", no_menus},
    {"get", no_menus},
    {"insert", no_menus},
    {"is_checked", no_menus},
    {"is_enabled", no_menus},
    {"items", no_menus},
    {"new", no_menus},
    {"popup", no_menus},
    {"prepend", no_menus},
    {"remove", no_menus},
    {"remove_at", no_menus},
    {"set_accelerator", no_menus},
    {"set_as_app_menu", no_menus},
    {"set_as_help_menu_for_nsapp", no_menus},
    {"set_as_window_menu", no_menus},
    {"set_as_windows_menu_for_nsapp", no_menus},
    {"set_checked", no_menus},
    {"set_enabled", no_menus},
    {"set_icon", no_menus},
    {"set_text", no_menus},
    {"text", no_menus},
};

constexpr CoreCommand kResources[] = {
    {"close", no_resources},
};

constexpr CoreCommand kTray[] = {
    {"get_by_id", no_tray},
    {"new", no_tray},
    {"remove_by_id", no_tray},
    {"set_icon", no_tray},
    {"set_icon_as_template", no_tray},
    {"set_icon_with_as_template", no_tray},
    {"set_menu", no_tray},
    {"set_show_menu_on_left_click", no_tray},
    {"set_temp_dir_path", no_tray},
    {"set_title", no_tray},
    {"set_tooltip", no_tray},
    {"set_visible", no_tray},
};

}  // namespace

std::span<const CoreCommand> image_commands() { return kImage; }
std::span<const CoreCommand> menu_commands() { return kMenu; }
std::span<const CoreCommand> resources_commands() { return kResources; }
std::span<const CoreCommand> tray_commands() { return kTray; }

}  // namespace webshell
