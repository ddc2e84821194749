#pragma once
// Commands that change the calling window, open further windows of the platform's application
// host, and start a second instance of the shell.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "webshell/app.h"
#include "webshell/ipc.h"
#include "webshell/url.h"
#include "webshell/window.h"

namespace quarn {

// `op` is one of "size" (to `width` x `height`), "close", "front", "maximize", "framed",
// "frameless", "fullscreen". Runs as a task; every window call is carried to the main thread by
// the handle.
webshell::CommandAnswer quarn_window_ctl(const webshell::Window& window, const std::string& op,
                                         std::optional<double> width, std::optional<double> height);

// A window on the application host, or the existing one with that label.
webshell::CommandAnswer quarn_open_window(webshell::App& app, const std::string& url, std::optional<double> width,
                                          std::optional<double> height, const std::optional<std::string>& label,
                                          const std::optional<std::string>& title);

// A second instance of the program on that address.
webshell::CommandAnswer quarn_open_app_window(const std::string& url);

inline constexpr std::string_view kDefaultWindowLabel = "quarn-game";
inline constexpr std::string_view kDefaultWindowTitle = "کوارن";
inline constexpr std::size_t kMaxWindowLabel = 48;

// ASCII letters, digits, "_" and "-" of the label, at most 48 of them; "quarn-game" when none.
std::string sanitize_window_label(const std::optional<std::string>& label);
// The title as given (an empty one included), or the brand word when absent.
std::string title_or_default(const std::optional<std::string>& title);

struct LogicalSize {
  double width;
  double height;
  bool operator==(const LogicalSize&) const = default;
};
// Raised to the lower bound first, then lowered to the upper bound.
double clamp_to_range(double value, double lower, double upper);
// The inner size that "size" sets: 320-7680 x 240-4320, 1280 x 800 when not given.
LogicalSize window_ctl_size(std::optional<double> width, std::optional<double> height);
// The inner size of a newly opened window: 480-7680 x 360-4320, 1280 x 800 when not given,
// rounded to whole pixels.
LogicalSize opened_window_size(std::optional<double> width, std::optional<double> height);

// Why an address is not one that these commands open.
enum class AddressRefusal { NoPanelAddress, BadAddress, ForeignHost };
// `url` parsed, when it is https on the host of `panel_url` (any port, path, query, fragment).
std::expected<webshell::Url, AddressRefusal> platform_address(std::string_view panel_url, std::string_view url);

}  // namespace quarn
