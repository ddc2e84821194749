#include "main/window_commands.h"

#include <cmath>

#include "main/init_script.h"
#include "panel/panel.h"
#include "webshell/process.h"
#include "webshell/runtime.h"

namespace quarn {
namespace {

constexpr double kDefaultWidth = 1280, kDefaultHeight = 800;

bool is_label_character(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string open_window_refusal(AddressRefusal refusal) {
  switch (refusal) {
    case AddressRefusal::NoPanelAddress: return "quarn_open_window: no panel address";
    case AddressRefusal::BadAddress: return "quarn_open_window: bad address";
    case AddressRefusal::ForeignHost: break;
  }
  return "quarn_open_window: foreign host refused";
}

std::string open_app_window_refusal(AddressRefusal refusal) {
  switch (refusal) {
    case AddressRefusal::NoPanelAddress: return "quarn_open_app_window: no panel address";
    case AddressRefusal::BadAddress: return "bad address";
    case AddressRefusal::ForeignHost: break;
  }
  return "foreign host refused";
}

}  // namespace

double clamp_to_range(double value, double lower, double upper) {
  if (value < lower) value = lower;
  if (value > upper) value = upper;
  return value;
}

LogicalSize window_ctl_size(std::optional<double> width, std::optional<double> height) {
  return {clamp_to_range(width.value_or(kDefaultWidth), 320, 7680),
          clamp_to_range(height.value_or(kDefaultHeight), 240, 4320)};
}

LogicalSize opened_window_size(std::optional<double> width, std::optional<double> height) {
  // A new window is built with whole pixels; rounded here as "size" rounds its request, since
  // building would otherwise cut the fraction off.
  const auto whole = [](double value) { return std::floor(value + 0.5); };
  return {whole(clamp_to_range(width.value_or(kDefaultWidth), 480, 7680)),
          whole(clamp_to_range(height.value_or(kDefaultHeight), 360, 4320))};
}

std::string sanitize_window_label(const std::optional<std::string>& label) {
  const std::string_view source = label ? std::string_view(*label) : kDefaultWindowLabel;
  std::string kept;
  // Bytes of a multi-byte character are never ASCII, so dropping them byte by byte drops the
  // character whole.
  for (const char c : source) {
    if (kept.size() == kMaxWindowLabel) break;
    if (is_label_character(static_cast<unsigned char>(c))) kept += c;
  }
  return kept.empty() ? std::string(kDefaultWindowLabel) : kept;
}

std::string title_or_default(const std::optional<std::string>& title) {
  return title ? *title : std::string(kDefaultWindowTitle);
}

std::expected<webshell::Url, AddressRefusal> platform_address(std::string_view panel_url, std::string_view url) {
  const auto panel = webshell::Url::parse(panel_url);
  if (!panel) return std::unexpected(AddressRefusal::NoPanelAddress);
  auto parsed = webshell::Url::parse(url);
  if (!parsed) return std::unexpected(AddressRefusal::BadAddress);
  // The parser lower-cases the scheme and domain names, so a byte comparison is a real test.
  if (parsed->scheme() != "https" || !parsed->host() || !panel->host() || *parsed->host() != *panel->host())
    return std::unexpected(AddressRefusal::ForeignHost);
  return std::move(*parsed);
}

webshell::CommandAnswer quarn_window_ctl(const webshell::Window& window, const std::string& op,
                                         std::optional<double> width, std::optional<double> height) {
  if (op == "size") {
    const LogicalSize size = window_ctl_size(width, height);
    // A fullscreen or maximized window would ignore the new size, so leave both states first.
    (void)window.set_fullscreen(false);
    (void)window.unmaximize();
    if (auto resized = window.set_size(size.width, size.height); !resized) return std::unexpected(resized.error());
    (void)window.center();
    return nullptr;
  }
  if (op == "close") return webshell::as_answer(window.close());
  if (op == "front") {
    (void)window.show();
    return webshell::as_answer(window.focus());
  }
  if (op == "maximize") return webshell::as_answer(window.maximize());
  if (op == "framed") return webshell::as_answer(window.set_decorations(true));
  if (op == "frameless") return webshell::as_answer(window.set_decorations(false));
  if (op == "fullscreen") return webshell::as_answer(window.set_fullscreen(true));
  return webshell::fail("quarn_window_ctl: unknown op");
}

webshell::CommandAnswer quarn_open_window(webshell::App& app, const std::string& url, std::optional<double> width,
                                          std::optional<double> height, const std::optional<std::string>& label,
                                          const std::optional<std::string>& title) {
  const auto address = platform_address(kPanelUrl, url);
  if (!address) return webshell::fail(open_window_refusal(address.error()));

  const LogicalSize size = opened_window_size(width, height);
  webshell::WindowSpec spec;
  spec.label = sanitize_window_label(label);
  spec.url = address->href();
  spec.local = false;
  spec.title = title_or_default(title);
  spec.width = size.width;
  spec.height = size.height;
  spec.focus = true;
  spec.init_script = opened_window_init_script(kPanelUrl);

  // Looked up and built in one step on the main thread, where every window is made: a second
  // call with the same label at the same time then finds the first one's window instead of
  // seeing none and failing to build another.
  webshell::CommandAnswer answered = nullptr;
  const auto ran = webshell::run_on_main([&] {
    if (const auto existing = app.window(spec.label)) {
      (void)existing->show();
      (void)existing->focus();
      return;
    }
    auto window = app.create_window(std::move(spec));
    if (!window) {
      answered = std::unexpected(window.error());
      return;
    }
    (void)window->focus();
  });
  if (!ran) return std::unexpected(ran.error());
  return answered;
}

webshell::CommandAnswer quarn_open_app_window(const std::string& url) {
  const auto address = platform_address(kPanelUrl, url);
  if (!address) return webshell::fail(open_app_window_refusal(address.error()));
  const auto program = webshell::current_executable();
  if (!program) return std::unexpected(program.error());
  // The serialised address, so the new instance sees exactly what was checked here.
  if (auto started = webshell::spawn_detached({.argv = {*program, address->href()}}); !started)
    return std::unexpected(started.error());
  return nullptr;
}

}  // namespace quarn
