/*
 * Reads decoded pages from the embedded table and checks, by substring and regex, that they keep
 * to the local content policy. It also pins down their expected shape and the script's wrapper.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "context/assets/asset_table.h"
#include "webshell/assets/assets.h"

namespace corvale {
namespace {

// Dereferences the lookup directly; it is called only with keys the table holds.
std::string document(std::string_view key) {
  return *embedded_asset_table().find_asset(key);
}

// Counts non-overlapping matches as the distance from the first regex iterator to the default end
// iterator.
std::size_t count(const std::string& text, const std::regex& pattern) {
  return static_cast<std::size_t>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), {}));
}

// What the local pages' content policy allows them: no inline script, no inline handler, no
// style attribute; the one inline style of the offline page is covered by its nonce.
TEST(assets_documents, PagesKeepToTheirPolicy) {
  // Matches a script tag with no src= attribute, which is an inline script.
  const std::regex inline_script("<script(?![^>]*\\bsrc=)[^>]*>", std::regex::icase);
  // Matches any attribute starting with "on" inside a tag, such as onclick=.
  const std::regex handler("<[^>]*\\son[a-z]+\\s*=", std::regex::icase);
  const std::regex style_attribute("<[^>]*\\sstyle\\s*=", std::regex::icase);
  for (const char* key : {"/offline.html", "/index.html"}) {
    const std::string page = document(key);
    EXPECT_EQ(count(page, inline_script), 0u) << key;
    EXPECT_EQ(count(page, handler), 0u) << key;
    EXPECT_EQ(count(page, style_attribute), 0u) << key;
    // Neither page holds a script nonce placeholder, so no script nonce is ever filled into them.
    EXPECT_EQ(page.find(webshell::kScriptNoncePlaceholder), std::string::npos) << key;
  }
  const std::string offline = document("/offline.html");
  const std::string style_open =
      "<style nonce=\"" + std::string(webshell::kStyleNoncePlaceholder) + "\">";
  // The single style element carries the style nonce placeholder, which serving replaces with a
  // fresh number.
  EXPECT_EQ(count(offline, std::regex("<style")), 1u);
  EXPECT_NE(offline.find(style_open), std::string::npos);
  EXPECT_TRUE(offline.starts_with("<!doctype html>\n<html lang=\"en\">"));
  // The script element is the body's last element.
  EXPECT_NE(offline.find("<script src=\"offline.js\"></script>\n</body>"), std::string::npos);

  const std::string index = document("/index.html");
  EXPECT_TRUE(index.starts_with("<!doctype html>\n<html>\n"));
  EXPECT_EQ(index.find("<style"), std::string::npos);
  EXPECT_EQ(index.find("<script"), std::string::npos);
  EXPECT_NE(index.find("<title>Corvale</title>"), std::string::npos);
  EXPECT_NE(index.find("Loading Corvale\u2026"), std::string::npos);
}

TEST(assets_documents, ScriptLeavesNoGlobals) {
  const std::string script = document("/offline.js");
  EXPECT_NE(script.find("\n(function () {\n"), std::string::npos);
  EXPECT_TRUE(script.ends_with("\n})();\n"));
  EXPECT_NE(script.find("var RETRY_MS = 15000;"), std::string::npos);
}

}  // namespace
}  // namespace corvale
