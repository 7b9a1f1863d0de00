#include "file/paths.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace portwright {
namespace {

namespace fs = std::filesystem;

// Points HOME at a folder of the test's own for the life of the fixture.
class Paths : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    root_ = fs::temp_directory_path() / ("portwright-paths-" + std::to_string(random()));
    fs::create_directories(root_ / "home");
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    setenv("HOME", (root_ / "home").c_str(), 1);
  }
  void TearDown() override {
    if (saved_home_) setenv("HOME", saved_home_->c_str(), 1);
    else unsetenv("HOME");
    fs::remove_all(root_);
  }

  std::string home() const { return (root_ / "home").string(); }

  fs::path root_;
  std::optional<std::string> saved_home_;
};

TEST_F(Paths, ExpandsOnlyALeadingTildeBeforeASeparator) {
  const std::pair<std::string, std::string> cases[] = {
      {"~", home()},
      {"~/a.zip", home() + "/a.zip"},
      {"~\\Downloads\\a.zip", home() + "\\Downloads\\a.zip"},
      {"~other/file.bin", "~other/file.bin"},
      {"/data/~/x", "/data/~/x"},
      {"", ""},
      {"relative/file", "relative/file"},
  };
  for (const auto& [path, expanded] : cases) EXPECT_EQ(expand_path(path), expanded) << path;
}

TEST_F(Paths, CreatesTheMissingParentOrTheExtensionlessDestination) {
  struct Case {
    std::string path;
    fs::path made_folder;
  };
  const Case cases[] = {
      {(root_ / "new/file.bin").string(), root_ / "new"},
      {"~/Downloads/a.tar.gz", root_ / "home/Downloads"},
      {(root_ / "deep/er/report.").string(), root_ / "deep/er"},
      {(root_ / "plain/blob").string(), root_ / "plain/blob"},
      {(root_ / "dotted/.profile").string(), root_ / "dotted/.profile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(prepare_destination(c.path).ok());
    EXPECT_TRUE(fs::is_directory(c.made_folder));
  }
}

TEST_F(Paths, AnExistingParentOfAnyKindIsLeftAlone) {
  std::ofstream(root_ / "plain-file") << "x";
  ASSERT_TRUE(prepare_destination((root_ / "plain-file/child.bin").string()).ok());
  ASSERT_TRUE(prepare_destination((root_ / "no-extension").string()).ok());
  EXPECT_FALSE(fs::exists(root_ / "no-extension"));  // its parent exists, so nothing is made
}

TEST_F(Paths, RootsHaveNoParent) {
  for (const char* root : {"/", ""}) {
    const auto prepared = prepare_destination(root);
    ASSERT_FALSE(prepared.ok()) << root;
    EXPECT_EQ(prepared.error().text, std::string("Failed getting the parent dir for: ") + root);
  }
}

TEST_F(Paths, AFileInTheWayFailsWithTheSystemsText) {
  std::ofstream(root_ / "blocker") << "x";
  const auto prepared = prepare_destination((root_ / "blocker/sub/file.bin").string());
  ASSERT_FALSE(prepared.ok());
  EXPECT_EQ(prepared.error().text, "Not a directory (os error 20)");
}

}  // namespace
}  // namespace portwright
