#include "tts/tts_commands.h"

#include <cmath>

#include "base/utf8.h"
#include "webshell/process.h"

namespace quarn {
namespace {

constexpr char kEngine[] = "spd-say";

// Cancels whatever the dispatcher is saying. Waited for so that the next utterance is not cut
// off by it; its outcome does not matter.
void cancel_speech(const std::string& engine) { (void)webshell::run_and_wait({.argv = {engine, "-C"}}); }

}  // namespace

std::optional<std::string> find_tts_engine() {
  const auto status = webshell::run_and_wait(
      {.argv = {"which", kEngine}, .in = webshell::Stdio::Inherit, .out = webshell::Stdio::Null, .err = webshell::Stdio::Null});
  if (!status || !status->success()) return std::nullopt;
  // Started by name through the search path, like `which` found it.
  return std::string(kEngine);
}

webshell::CommandAnswer tts_available() {
  // Probed once per process: the page asks once and relies on the answer staying put.
  static const bool available = find_tts_engine().has_value();
  return available;
}

std::string tts_rate_argument(std::optional<float> rate) {
  float r = rate.value_or(1.0f);
  if (r < 0.1f) r = 0.1f;
  if (r > 2.0f) r = 2.0f;
  float n = std::round((r - 1.0f) * 100.0f);  // halves away from zero
  if (n < -100.0f) n = -100.0f;
  if (n > 100.0f) n = 100.0f;
  return std::to_string(static_cast<int>(n));
}

std::string tts_language_argument(std::string_view lang) { return std::string(lang.substr(0, lang.find_first_of("-_"))); }

std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) (void)base::next_code_point(text, pos);
  return text.substr(0, pos);
}

bool is_blank_text(std::string_view text) { return base::trim_unicode(text).empty(); }

std::vector<std::string> tts_speak_arguments(std::string_view spoken, const std::optional<std::string>& lang,
                                             std::optional<float> rate) {
  std::vector<std::string> args = {"-r", tts_rate_argument(rate)};
  if (lang) {
    args.emplace_back("-l");
    args.push_back(tts_language_argument(*lang));
  }
  // The end of options, so a text that begins with a hyphen is spoken and not parsed.
  args.emplace_back("--");
  args.emplace_back(spoken);
  return args;
}

webshell::CommandAnswer tts_speak(const std::string& text, const std::optional<std::string>& lang,
                                  std::optional<float> rate) {
  const auto engine = find_tts_engine();
  if (!engine) return webshell::fail("no tts backend");
  const std::string_view spoken = first_characters(text, kTtsMaxCharacters);
  if (is_blank_text(spoken)) return nullptr;

  cancel_speech(*engine);
  webshell::ProcessSpec spec{.argv = {*engine}, .in = webshell::Stdio::Inherit, .out = webshell::Stdio::Null,
                             .err = webshell::Stdio::Null};
  for (auto& arg : tts_speak_arguments(spoken, lang, rate)) spec.argv.push_back(std::move(arg));
  // Left to speak on its own; the framework reaps it when it ends.
  if (auto started = webshell::spawn_detached(spec); !started) return std::unexpected(started.error());
  return nullptr;
}

webshell::CommandAnswer tts_stop() {
  if (const auto engine = find_tts_engine()) cancel_speech(*engine);
  return nullptr;
}

}  // namespace quarn
