#include "main/shell_main.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <system_error>
#include <string>
#include <vector>

#include "main/dispatch.h"
#include "main/environment.h"
#include "panel/panel.h"
#include "main/setup.h"
#include "main/window_title.h"
#include "manifest/app_manifest.h"
#include "quarn/build_config.h"
#include "signin/cli_mode.h"
#include "signin/startup_handoff.h"

namespace quarn {
namespace {

// Building the manifest parses every grant's address pattern and the package version. On a
// thread of its own with a stack of this fixed size, that work has the same room on every
// machine: the main thread's stack is whatever limit the session that started the shell set
// (`ulimit -s`), and a small one must not decide whether the shell starts.
constexpr std::size_t kManifestStack = 8 * 1024 * 1024;

// The status when the manifest cannot be built: a status of its own, apart from 1 (a start-up
// that failed) and 2 (a failed sign-out of the command-line modes), because the fault is in
// the build's own data, so the same binary fails the same way on every run and machine and only
// a new build mends it.
constexpr int kBrokenManifestStatus = 101;

struct ManifestJob {
  manifest::EmbeddedAssetTable assets;
  webshell::Result<manifest::AppManifest> result = webshell::fail("not built");
};

void* build_context_thread(void* data) {
  auto* job = static_cast<ManifestJob*>(data);
  job->result = manifest::build_app_manifest(job->assets);
  return nullptr;
}

[[noreturn]] void die(const std::string& message, int status) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(nullptr);
  std::_Exit(status);
}

// The manifest is built on a thread of its own with a fixed 8 MiB stack, waited for at once.
manifest::AppManifest build_manifest_on_thread() {
  ManifestJob job{manifest::embedded_asset_table()};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kManifestStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) die(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc), 1);
  pthread_join(thread, nullptr);
  if (!job.result)
    die("failed to create the generated manifest: " + job.result.error().message, kBrokenManifestStatus);
  return std::move(*job.result);
}

}  // namespace

void shell_main(int argc, char** argv) {
  manifest::AppManifest manifest = build_manifest_on_thread();

  std::vector<std::string> args(argv, argv + argc);
  if (const auto mode = cli_mode_for(args)) signin_cli_mode(*mode);

  apply_webkit_defaults();

  ShellStart start{window_title_for_locale(), choose_start_address(args), {}};
  // The hand-off waits on the secret store and the network; it needs nothing of the window
  // system, so it runs while the web engine starts instead of after. Not before the display is
  // known to work: a start that fails must not take the lock or rotate the shared token.
  auto handoff = std::make_shared<std::shared_future<std::string>>();
  const auto start_handoff = [handoff, address = start.start_address] {
    try {
      *handoff = std::async(std::launch::async, start_shared_signin, address).share();
    } catch (const std::system_error&) {
      // No thread to spare: the set-up step runs the hand-off itself.
    }
  };

  webshell::AppConfig config;
  config.identifier = manifest.config.identifier;
  config.product_name = manifest.config.product_name;
  config.version = manifest.config.version;
  config.icon = manifest.window_icon;
  config.assets = [table = manifest.assets](std::string_view path) { return manifest::lookup_embedded_asset(table, path); };
  config.grants = manifest.grants;
  config.developer_tools = build::kDebugBuild;

  auto code = webshell::AppBuilder()
                  .config(std::move(config))
                  .invoke_handler(dispatch_command)
                  .on_display_ready(start_handoff)
                  .setup([start = std::move(start), handoff](webshell::App& app) mutable {
                    start.first_address = *handoff;
                    return setup_shell(app, std::move(start));
                  })
                  .run();
  if (!code) die("error while running quarn desktop shell: " + code.error().message, 1);
  std::fflush(nullptr);
  std::_Exit(*code);
}

}  // namespace quarn
