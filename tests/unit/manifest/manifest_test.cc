#include <gtest/gtest.h>

#include "manifest/app_manifest.h"
#include "webshell/semver.h"

namespace {

TEST(SemVer, ParsesAndRejects) {
  const auto v = webshell::parse_semver("1.2.0");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 2u);
  EXPECT_EQ(v->patch, 0u);
  EXPECT_TRUE(v->pre.empty());
  EXPECT_TRUE(v->build.empty());

  const auto full = webshell::parse_semver("10.20.30-rc.1+build.5");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->pre, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(full->build, (std::vector<std::string>{"build", "5"}));
  EXPECT_EQ(full->to_string(), "10.20.30-rc.1+build.5");

  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+", "1..3",
                          "1.2.3-a..b", "-1.2.3", "1.2.99999999999999999999"})
    EXPECT_FALSE(webshell::parse_semver(bad)) << bad;
}

TEST(AppManifest, IdentityAndIcon) {
  const auto m = quarn::manifest::build_app_manifest(quarn::manifest::embedded_asset_table());
  ASSERT_TRUE(m);
  EXPECT_EQ(m->config.identifier, "io.quarn.desktop.velmo");
  EXPECT_EQ(m->package.name, "Quarn-velmo");
  EXPECT_EQ(m->package.version.to_string(), "1.2.0");
  EXPECT_EQ(m->package.description, "Quarn desktop standalone \xe2\x80\x94 velmo");
  EXPECT_EQ(m->package.internal_name, "quarn_velmo");
  EXPECT_EQ(m->config.bundle_icons[0], "desktop-icons/32x32.png");
  EXPECT_EQ(m->window_icon.width, 32u);
  EXPECT_EQ(m->window_icon.height, 32u);
  ASSERT_EQ(m->window_icon.rgba.size(), 4096u);
  // The emblem is opaque in the middle and transparent in the corner.
  EXPECT_EQ(m->window_icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
  EXPECT_EQ(m->window_icon.rgba[3], 0);
}

TEST(EmbeddedAssets, OnlyTheStubPage) {
  const auto table = quarn::manifest::embedded_asset_table();
  const auto page = quarn::manifest::lookup_embedded_asset(table, "/index.html");
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("<!doctype html>"), std::string::npos);
  EXPECT_LT(table.compressed.size(), page->size());
  for (const char* miss : {"index.html", "/index.htm", "/", "", "/INDEX.HTML", "/index.html/"})
    EXPECT_FALSE(quarn::manifest::lookup_embedded_asset(table, miss)) << miss;
}

}  // namespace
