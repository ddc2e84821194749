#include "main/dispatch.h"

#include <exception>
#include <string_view>

#include "downloads/korvel_download.h"
#include "korvel/install.h"
#include "korvel/installed.h"
#include "korvel/launch.h"
#include "main/gate_commands.h"
#include "main/window_commands.h"
#include "remote/remote_desktop.h"
#include "signin/signin_commands.h"
#include "tts/tts_commands.h"
#include "update/update_commands.h"
#include "webshell/args.h"
#include "webshell/runtime.h"

namespace quarn {
namespace {

namespace args = webshell::args;
using args::Read;
using webshell::CommandAnswer;
using webshell::CommandCall;

// Every command has one adapter here, named run_<command>: it reads the command's arguments in
// the command's order (the first bad one is the answer) and runs the command's body, which is
// named after the command and takes typed values. No body reads a call.

CommandAnswer run_tts_available(CommandCall&) { return tts_available(); }

CommandAnswer run_tts_speak(CommandCall& call) {
  return Read{args::required_text(call, "text"), args::optional_text(call, "lang"), args::optional_f32(call, "rate")}
      .apply(tts_speak);
}

CommandAnswer run_tts_stop(CommandCall&) { return tts_stop(); }

CommandAnswer run_quarn_gate_open(CommandCall& call) { return Read{args::calling_page(call)}.apply(quarn_gate_open); }

CommandAnswer run_quarn_gate_show(CommandCall& call) { return Read{args::calling_page(call)}.apply(quarn_gate_show); }

CommandAnswer run_quarn_app_ready(CommandCall& call) { return Read{args::calling_page(call)}.apply(quarn_app_ready); }

CommandAnswer run_quarn_window_ctl(CommandCall& call) {
  return Read{args::calling_window(call), args::required_text(call, "op"), args::optional_f64(call, "width"),
              args::optional_f64(call, "height")}
      .apply(quarn_window_ctl);
}

CommandAnswer run_quarn_open_window(CommandCall& call) {
  return Read{args::required_text(call, "url"), args::optional_f64(call, "width"), args::optional_f64(call, "height"),
              args::optional_text(call, "label"), args::optional_text(call, "title")}
      .apply(quarn_open_window, *call.app);
}

CommandAnswer run_quarn_open_app_window(CommandCall& call) {
  return Read{args::required_text(call, "url")}.apply(quarn_open_app_window);
}

CommandAnswer run_quarn_signin_state(CommandCall& call) {
  return Read{args::calling_page(call)}.apply(quarn_signin_state);
}

webshell::Result<void> run_quarn_signin_mint(CommandCall& call) {
  return Read{args::calling_page(call), args::required_text(call, "access")}.apply(quarn_signin_mint, call.responder);
}

webshell::Result<void> run_quarn_signin_share(CommandCall& call) {
  return Read{args::calling_page(call), args::required_text(call, "ticket")}.apply(quarn_signin_share, call.responder);
}

webshell::Result<void> run_quarn_signin_forget(CommandCall& call) {
  quarn_signin_forget(call.responder);
  return {};
}

webshell::Result<void> run_quarn_signin_forget_here(CommandCall& call) {
  return Read{args::calling_page(call)}.apply(quarn_signin_forget_here, call.responder);
}

CommandAnswer run_quarn_korvel_begin(CommandCall& call) {
  return Read{managed_slot<KorvelSlot>(call), args::required_text(call, "filename"), args::optional_u64(call, "total")}
      .apply(quarn_korvel_begin);
}

CommandAnswer run_quarn_korvel_chunk(CommandCall& call) {
  return Read{managed_slot<KorvelSlot>(call), args::take_text(call, "data")}.apply(quarn_korvel_chunk);
}

CommandAnswer run_quarn_korvel_cancel(CommandCall& call) {
  return Read{managed_slot<KorvelSlot>(call)}.apply(quarn_korvel_cancel);
}

webshell::Result<void> run_quarn_korvel_install(CommandCall& call) {
  return Read{managed_slot<KorvelSlot>(call), args::optional_text(call, "kind")}.apply(quarn_korvel_install,
                                                                                        call.responder);
}

webshell::Result<void> run_quarn_korvel_installed(CommandCall& call) {
  quarn_korvel_installed(call.responder);
  return {};
}

CommandAnswer run_quarn_korvel_launch(CommandCall& call) {
  return Read{args::required_text(call, "path")}.apply(quarn_korvel_launch);
}

CommandAnswer run_quarn_update_begin(CommandCall& call) {
  return Read{managed_slot<UpdateSlot>(call), args::required_text(call, "filename"), args::optional_u64(call, "total")}
      .apply(quarn_update_begin);
}

CommandAnswer run_quarn_update_chunk(CommandCall& call) {
  return Read{managed_slot<UpdateSlot>(call), args::take_text(call, "data")}.apply(quarn_update_chunk, *call.app);
}

CommandAnswer run_quarn_update_install(CommandCall& call) {
  return Read{managed_slot<UpdateSlot>(call)}.apply(quarn_update_install, call.app);
}

CommandAnswer run_quarn_rd_start(CommandCall&) { return quarn_rd_start(); }

// The password is read in every build, so a call without one is refused by the reading before
// a build that is not the remote-desktop one says so.
CommandAnswer run_quarn_rd_set_password(CommandCall& call) {
  return Read{args::required_text(call, "password")}.apply(quarn_rd_set_password);
}

CommandAnswer run_quarn_rd_new_password(CommandCall&) { return quarn_rd_new_password(); }

CommandAnswer run_quarn_rd_info(CommandCall&) { return quarn_rd_info(); }

// "Sync" commands run inside the call, on the main thread; "Task" commands run on the
// asynchronous runtime and read their arguments there.
enum class Runs { Sync, Task };

struct CommandEntry {
  // An adapter that answers with the body's answer.
  using Answers = CommandAnswer (*)(CommandCall& call);
  // An adapter that hands the call's responder to a body that answers once its job on the
  // blocking pool ends, so the task does not wait for it; only a bad argument is answered here.
  using HandsOn = webshell::Result<void> (*)(CommandCall& call);

  constexpr CommandEntry(std::string_view name, Runs runs, Answers run) : name(name), runs(runs), answers(run) {}
  constexpr CommandEntry(std::string_view name, Runs runs, HandsOn run) : name(name), runs(runs), hands_on(run) {}

  std::string_view name;
  Runs runs;
  Answers answers = nullptr;
  HandsOn hands_on = nullptr;
};

// The shell's commands. A name is listed only once its body exists: any other name is left to
// the layer, which answers "Command {} not found".
constexpr CommandEntry kCommands[] = {
    {"quarn_app_ready", Runs::Sync, run_quarn_app_ready},
    {"quarn_gate_open", Runs::Sync, run_quarn_gate_open},
    {"quarn_gate_show", Runs::Sync, run_quarn_gate_show},
    {"quarn_korvel_begin", Runs::Sync, run_quarn_korvel_begin},
    {"quarn_korvel_cancel", Runs::Sync, run_quarn_korvel_cancel},
    {"quarn_korvel_chunk", Runs::Sync, run_quarn_korvel_chunk},
    {"quarn_korvel_install", Runs::Task, run_quarn_korvel_install},
    {"quarn_korvel_installed", Runs::Task, run_quarn_korvel_installed},
    {"quarn_korvel_launch", Runs::Sync, run_quarn_korvel_launch},
    {"quarn_open_app_window", Runs::Sync, run_quarn_open_app_window},
    {"quarn_open_window", Runs::Task, run_quarn_open_window},
    {"quarn_rd_info", Runs::Task, run_quarn_rd_info},
    {"quarn_rd_new_password", Runs::Task, run_quarn_rd_new_password},
    {"quarn_rd_set_password", Runs::Task, run_quarn_rd_set_password},
    {"quarn_rd_start", Runs::Task, run_quarn_rd_start},
    {"quarn_signin_forget", Runs::Task, run_quarn_signin_forget},
    {"quarn_signin_forget_here", Runs::Task, run_quarn_signin_forget_here},
    {"quarn_signin_mint", Runs::Task, run_quarn_signin_mint},
    {"quarn_signin_share", Runs::Task, run_quarn_signin_share},
    {"quarn_signin_state", Runs::Sync, run_quarn_signin_state},
    {"quarn_update_begin", Runs::Sync, run_quarn_update_begin},
    {"quarn_update_chunk", Runs::Sync, run_quarn_update_chunk},
    {"quarn_update_install", Runs::Sync, run_quarn_update_install},
    {"quarn_window_ctl", Runs::Task, run_quarn_window_ctl},
    {"tts_available", Runs::Sync, run_tts_available},
    {"tts_speak", Runs::Sync, run_tts_speak},
    {"tts_stop", Runs::Sync, run_tts_stop},
};

const CommandEntry* find_command(std::string_view name) {
  for (const CommandEntry& entry : kCommands)
    if (entry.name == name) return &entry;
  return nullptr;
}

void run(const CommandEntry& entry, CommandCall& call) {
  if (!entry.hands_on) return call.responder.answer(entry.answers(call));
  if (auto handed = entry.hands_on(call); !handed) call.responder.answer(std::unexpected(std::move(handed.error())));
}

}  // namespace

bool dispatch_command(CommandCall& call) {
  const CommandEntry* entry = find_command(call.command);
  if (!entry) return false;
  if (entry->runs == Runs::Sync) {
    run(*entry, call);
    return true;
  }
  webshell::Runtime::spawn([entry, task_call = std::move(call)]() mutable {
    // A task that throws still answers its call; the layer's barrier covers the sync ones.
    try {
      run(*entry, task_call);
    } catch (const std::exception& e) {
      task_call.responder.reject("Command " + task_call.command + " failed: " + e.what());
    }
  });
  return true;
}

}  // namespace quarn
