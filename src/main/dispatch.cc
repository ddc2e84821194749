#include "main/dispatch.h"

#include <exception>
#include <string_view>

#include "downloads/korvel_download.h"
#include "korvel/install.h"
#include "korvel/installed.h"
#include "korvel/launch.h"
#include "main/gate_commands.h"
#include "tts/tts_commands.h"
#include "update/update_commands.h"
#include "main/window_commands.h"
#include "remote/remote_desktop.h"
#include "signin/signin_commands.h"
#include "webshell/args.h"
#include "webshell/runtime.h"

namespace quarn {
namespace {

using webshell::CommandAnswer;
using webshell::CommandCall;

// "Sync" commands run inside the call, on the main thread; "Task" commands run on the
// asynchronous runtime and read their arguments there.
enum class Runs { Sync, Task };

// Reads the command's parameters in order (the first bad one is the answer) and runs its body.
using Runner = CommandAnswer (*)(CommandCall& call);

// A task command whose body answers through the call's responder once its own work has ended
// (a job on the blocking pool), so the task does not wait for it.
using Deferred = void (*)(CommandCall& call);

struct CommandEntry {
  std::string_view name;
  Runs runs;
  Runner run;
  Deferred deferred = nullptr;
};

// A command whose only parameter is the calling window, with the address of its calling page.
template <CommandAnswer (*Body)(const webshell::CallingPage&)>
CommandAnswer with_calling_page(CommandCall& call) {
  auto page = webshell::args::calling_page(call);
  if (!page) return std::unexpected(page.error());
  return Body(*page);
}

template <CommandAnswer (*Body)()>
CommandAnswer without_parameters(CommandCall&) {
  return Body();
}

CommandAnswer run_tts_speak(CommandCall& call) {
  auto text = webshell::args::required_text(call, "text");
  if (!text) return std::unexpected(text.error());
  auto lang = webshell::args::optional_text(call, "lang");
  if (!lang) return std::unexpected(lang.error());
  auto rate = webshell::args::optional_f32(call, "rate");
  if (!rate) return std::unexpected(rate.error());
  return tts_speak_command(*text, *lang, *rate);
}

CommandAnswer run_window_ctl(CommandCall& call) {
  auto window = webshell::args::calling_window(call);
  if (!window) return std::unexpected(window.error());
  auto op = webshell::args::required_text(call, "op");
  if (!op) return std::unexpected(op.error());
  auto width = webshell::args::optional_f64(call, "width");
  if (!width) return std::unexpected(width.error());
  auto height = webshell::args::optional_f64(call, "height");
  if (!height) return std::unexpected(height.error());
  return window_ctl_command(*window, {std::move(*op), *width, *height});
}

CommandAnswer run_open_window(CommandCall& call) {
  auto url = webshell::args::required_text(call, "url");
  if (!url) return std::unexpected(url.error());
  auto width = webshell::args::optional_f64(call, "width");
  if (!width) return std::unexpected(width.error());
  auto height = webshell::args::optional_f64(call, "height");
  if (!height) return std::unexpected(height.error());
  auto label = webshell::args::optional_text(call, "label");
  if (!label) return std::unexpected(label.error());
  auto title = webshell::args::optional_text(call, "title");
  if (!title) return std::unexpected(title.error());
  return open_window_command(*call.app, {std::move(*url), *width, *height, std::move(*label), std::move(*title)});
}

CommandAnswer run_open_app_window(CommandCall& call) {
  auto url = webshell::args::required_text(call, "url");
  if (!url) return std::unexpected(url.error());
  return open_app_window_command(*url);
}

void run_signin_mint(CommandCall& call) {
  auto page = webshell::args::calling_page(call);
  if (!page) return call.responder.answer(std::unexpected(page.error()));
  auto access = webshell::args::required_text(call, "access");
  if (!access) return call.responder.answer(std::unexpected(access.error()));
  signin_mint_command(*page, *access, call.responder);
}

void run_signin_share(CommandCall& call) {
  auto page = webshell::args::calling_page(call);
  if (!page) return call.responder.answer(std::unexpected(page.error()));
  auto ticket = webshell::args::required_text(call, "ticket");
  if (!ticket) return call.responder.answer(std::unexpected(ticket.error()));
  signin_share_command(*page, *ticket, call.responder);
}

void run_signin_forget(CommandCall& call) { signin_forget_command(call.responder); }

void run_signin_forget_here(CommandCall& call) {
  auto page = webshell::args::calling_page(call);
  if (!page) return call.responder.answer(std::unexpected(page.error()));
  signin_forget_here_command(*page, call.responder);
}

// The shell's commands. A name is listed only once its body exists: any other name is left to
// the layer, which answers "Command {} not found".
constexpr CommandEntry kCommands[] = {
    {"quarn_app_ready", Runs::Sync, with_calling_page<app_ready_command>},
    {"quarn_gate_open", Runs::Sync, with_calling_page<gate_open_command>},
    {"quarn_gate_show", Runs::Sync, with_calling_page<gate_show_command>},
    {"quarn_korvel_begin", Runs::Sync, korvel_begin_call},
    {"quarn_korvel_cancel", Runs::Sync, korvel_cancel_call},
    {"quarn_korvel_chunk", Runs::Sync, korvel_chunk_call},
    {"quarn_korvel_install", Runs::Task, nullptr, korvel_install_call},
    {"quarn_korvel_installed", Runs::Task, nullptr, korvel_installed_call},
    {"quarn_korvel_launch", Runs::Sync, korvel_launch_call},
    {"quarn_open_app_window", Runs::Sync, run_open_app_window},
    {"quarn_open_window", Runs::Task, run_open_window},
    {"quarn_rd_info", Runs::Task, rd_info_call},
    {"quarn_rd_new_password", Runs::Task, rd_new_password_call},
    {"quarn_rd_set_password", Runs::Task, rd_set_password_call},
    {"quarn_rd_start", Runs::Task, rd_start_call},
    {"quarn_signin_forget", Runs::Task, nullptr, run_signin_forget},
    {"quarn_signin_forget_here", Runs::Task, nullptr, run_signin_forget_here},
    {"quarn_signin_mint", Runs::Task, nullptr, run_signin_mint},
    {"quarn_signin_share", Runs::Task, nullptr, run_signin_share},
    {"quarn_signin_state", Runs::Sync, with_calling_page<signin_state_command>},
    {"quarn_update_begin", Runs::Sync, update_begin_call},
    {"quarn_update_chunk", Runs::Sync, update_chunk_call},
    {"quarn_update_install", Runs::Sync, update_install_call},
    {"quarn_window_ctl", Runs::Task, run_window_ctl},
    {"tts_available", Runs::Sync, without_parameters<tts_available_command>},
    {"tts_speak", Runs::Sync, run_tts_speak},
    {"tts_stop", Runs::Sync, without_parameters<tts_stop_command>},
};

const CommandEntry* find_command(std::string_view name) {
  for (const CommandEntry& entry : kCommands)
    if (entry.name == name) return &entry;
  return nullptr;
}

}  // namespace

bool dispatch_command(CommandCall& call) {
  const CommandEntry* entry = find_command(call.command);
  if (!entry) return false;
  if (entry->runs == Runs::Sync) {
    call.responder.answer(entry->run(call));
    return true;
  }
  webshell::Runtime::spawn([entry, task_call = std::move(call)]() mutable {
    // A task that throws still answers its call; the layer's barrier covers the sync ones.
    try {
      if (entry->deferred)
        entry->deferred(task_call);
      else
        task_call.responder.answer(entry->run(task_call));
    } catch (const std::exception& e) {
      task_call.responder.reject("Command " + task_call.command + " failed: " + e.what());
    }
  });
  return true;
}

}  // namespace quarn
