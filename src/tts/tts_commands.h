#pragma once
// Speech through the system's speech dispatcher, driven only by its command-line client.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/ipc.h"

namespace quarn {

// The speech engine's program name when `which` finds it on the search path; probed afresh on
// every call.
std::optional<std::string> find_tts_engine();

// Whether native speech exists. The first probe's answer holds for the rest of the process.
webshell::CommandAnswer tts_available();

// Cancels current speech and starts speaking the text's first characters; null, "no tts backend",
// or the system's text when the engine cannot be started.
webshell::CommandAnswer tts_speak(const std::string& text, const std::optional<std::string>& lang,
                                  std::optional<float> rate);

// Cancels current speech when there is an engine; always null.
webshell::CommandAnswer tts_stop();

// The pieces of a speak request, kept apart so they can be checked without a process.
inline constexpr std::size_t kTtsMaxCharacters = 400;

// The engine's "-r" value: rate 1 is 0, rate 0.1 (the slowest) is -90, rate 2 (the fastest) 100.
std::string tts_rate_argument(std::optional<float> rate);
// The engine's "-l" value: the language part of a tag ("fa-IR" -> "fa", "en_US" -> "en").
std::string tts_language_argument(std::string_view lang);
// The first `count` characters (code points) of UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count);
// True when the text is empty or all Unicode white space.
bool is_blank_text(std::string_view text);
// The speaking process's arguments after the program name.
std::vector<std::string> tts_speak_arguments(std::string_view spoken, const std::optional<std::string>& lang,
                                             std::optional<float> rate);

}  // namespace quarn
