// The local origin's row of the grant matrix (the other origins are driven end to end by
// tests/e2e/test_grant_matrix.py; the local origin serves only the stub page, which runs no
// script, so its calls are checked here against the table the shell is built with).
#include <gtest/gtest.h>

#include "manifest/permissions.h"

namespace {

const webshell::GrantTable& built_grants() {
  static const webshell::GrantTable table = [] {
    auto built = quarn::manifest::build_grant_table(quarn::manifest::build_access_control_manifest());
    EXPECT_TRUE(built) << (built ? "" : built.error().message);
    return built ? std::move(*built) : webshell::GrantTable{};
  }();
  return table;
}

TEST(LocalOrigin, GrantMatrixRow) {
  const char* const labels[] = {"main", "quarn-battle-1", "private-x", "quarn-game", "mainx"};
  const char* const commands[] = {"quarn_app_ready", "tts_available", "plugin:window|title", "plugin:window|set_size",
                                  "ovik_devtools"};
  const std::string granted_labels = " main quarn-battle-1 private-x ";
  for (const char* page : {"webshell://localhost/index.html", "webshell://localhost/"}) {
    for (const char* label : labels) {
      for (const char* command : commands) {
        const bool want = granted_labels.find(std::string(" ") + label + " ") != std::string::npos &&
                          std::string_view(command) != "plugin:window|set_size";
        EXPECT_EQ(built_grants().allows(command, {label, label, page}), want)
            << command << " from " << label << " on " << page;
      }
    }
  }
  // The layer's other hosts of its scheme, and look-alikes of the local origin, are no local page.
  for (const char* page : {"webshell://ipc/", "webshell://localhost.quarn.example/index.html",
                           "http://localhost/index.html", "https://localhost/index.html"})
    EXPECT_FALSE(built_grants().allows("tts_available", {"main", "main", page})) << page;
}

}  // namespace
