/*
 * Writes Info.plist files into a temporary home's Contents directory and checks what
 * read_info_plist_texts returns. It returns either a map of the top-level dictionary's string
 * values or an InfoPlistFault: for a missing file, for text that is no property list, for a top
 * level that is no dictionary, and for a symbolic link in place of the file. bundle_executable is
 * checked to yield the CFBundleExecutable value only when it is a plain name. Each test overwrites
 * the same file through write, which creates the directory first.
 */
#include "webshell/plist/info_plist.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using webshell::plist::InfoPlistFault;

// Wraps a body in the XML prolog, DOCTYPE and plist element, so that cases differ only in the
// body.
std::string xml_plist(const std::string& body) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">)" +
         body + "</plist>\n";
}

// Holds two string values and one integer value, so a test can see which kinds of value are kept.
std::string dict_with_executable(const std::string& name) {
  return xml_plist("<dict><key>CFBundleExecutable</key><string>" + name +
                   "</string><key>CFBundleShortVersionString</key><string>0.5.2</string>"
                   "<key>LSMinimumSystemVersion</key><integer>10</integer></dict>");
}

class InfoPlistTest : public ::testing::Test {
 protected:
  fs::path contents() const { return home_.path() / "Contents"; }
  void write(const std::string& text) {
    fs::create_directories(contents());
    // Binary mode writes the text byte for byte. The temporary stream closes at the end of the
    // statement, before any read.
    std::ofstream(contents() / "Info.plist", std::ios::binary) << text;
  }
  corvale::testing::TempHome home_;
};

TEST_F(InfoPlistTest, TextValuesOfTheTopLevelDictionary) {
  write(dict_with_executable("corvale-desktop"));
  auto texts = webshell::plist::read_info_plist_texts(contents());
  ASSERT_TRUE(texts.has_value());
  EXPECT_EQ(texts->at("CFBundleShortVersionString"), "0.5.2");
  EXPECT_FALSE(texts->contains("LSMinimumSystemVersion"));  // not a text
  EXPECT_EQ(webshell::plist::bundle_executable(*texts), "corvale-desktop");
}

TEST_F(InfoPlistTest, ExecutableMustBeAPlainName) {
  // Only a name that is not empty, not "." or "..", and has no slash is accepted. Every case is
  // still a readable property list, so only bundle_executable tells them apart.
  const std::pair<const char*, bool> cases[] = {
      {"corvale-desktop", true}, {"", false},      {".", false}, {"..", false},
      {"../x", false},           {"sub/x", false},
  };
  for (const auto& [name, plain] : cases) {
    write(dict_with_executable(name));
    auto texts = webshell::plist::read_info_plist_texts(contents());
    ASSERT_TRUE(texts.has_value()) << name;
    EXPECT_EQ(webshell::plist::bundle_executable(*texts).has_value(), plain) << name;
  }
}

TEST_F(InfoPlistTest, WhatIsNoInfoPlist) {
  // Before any write the file does not exist, and that is reported as kUnreadable.
  EXPECT_EQ(webshell::plist::read_info_plist_texts(contents()).error(),
            InfoPlistFault::kUnreadable);
  write("not a property list");
  EXPECT_EQ(webshell::plist::read_info_plist_texts(contents()).error(),
            InfoPlistFault::kNotPropertyList);
  write(xml_plist("<array><string>x</string></array>"));
  EXPECT_EQ(webshell::plist::read_info_plist_texts(contents()).error(),
            InfoPlistFault::kNotDictionary);
  // A link in place of the file is not followed.
  const fs::path elsewhere = home_.path() / "elsewhere.plist";
  std::ofstream(elsewhere) << dict_with_executable("corvale-desktop");
  // create_symlink fails if the name already exists, so the regular file is removed first. The
  // link's target holds a valid dictionary, so only the refusal to follow the link can give
  // kUnreadable.
  fs::remove(contents() / "Info.plist");
  fs::create_symlink(elsewhere, contents() / "Info.plist");
  EXPECT_EQ(webshell::plist::read_info_plist_texts(contents()).error(),
            InfoPlistFault::kUnreadable);
}

}  // namespace
