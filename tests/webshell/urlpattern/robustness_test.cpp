// Any bytes, any size: construction gives a pattern or an error, matching gives an answer.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "webshell/url/url.h"
#include "webshell/urlpattern/urlpattern.h"

namespace {

using webshell::urlpattern::compile_remote_pattern;
using webshell::urlpattern::Init;
using webshell::urlpattern::parse_constructor_string;
using webshell::urlpattern::UrlPattern;

std::string random_text(std::mt19937& rng, std::size_t max_length) {
  static const std::string alphabet = "htps:/@?#[]{}()*+\\.-_:0123456789abAB%\t\n \xC3\xA9\xFF\x80";
  std::uniform_int_distribution<std::size_t> length(0, max_length);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> raw(0, 255);
  std::string out;
  const std::size_t n = length(rng);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(i % 7 == 3 ? static_cast<char>(raw(rng)) : alphabet[pick(rng)]);
  }
  return out;
}

TEST(Robustness, RandomPatternsAndInputsNeverThrowOrCrash) {
  std::mt19937 rng(20240601);
  for (int i = 0; i < 3000; ++i) {
    const std::string text = random_text(rng, 40);
    const std::string input = random_text(rng, 40);
    EXPECT_NO_THROW({
      (void)parse_constructor_string(text);
      auto p = UrlPattern::create(text, std::string_view("https://corvale.cloud/a/"));
      if (p) {
        (void)p->test(input, std::string_view("https://corvale.cloud/"));
        (void)p->exec(input);
        Init in;
        in.pathname = input;
        in.hostname = input;
        in.port = input;
        (void)p->exec(in);
      }
      Init init;
      init.pathname = text;
      init.search = input;
      init.hostname = input;
      auto q = UrlPattern::create(init);
      if (q) (void)q->test("https://corvale.cloud/" + input);
      (void)compile_remote_pattern(text);
    }) << text;
  }
}

TEST(Robustness, HugeAndDeeplyNestedTextIsAnErrorOrAPattern) {
  const std::string big(200000, 'a');
  EXPECT_TRUE(UrlPattern::create("https://corvale.cloud/" + big));
  for (const std::string& text :
       {std::string(100000, '('), std::string(100000, '{'), std::string(100000, ':'),
        "https://corvale.cloud/(" + std::string(50000, '(') + ")",
        "https://corvale.cloud/(" + std::string(5000, '[') + ")", std::string(1, '\0'),
        std::string("https://corvale.cloud/\0x", 25)}) {
    EXPECT_NO_THROW((void)UrlPattern::create(text, std::string_view("https://corvale.cloud")));
  }
  Init init;
  init.pathname = "/(" + std::string(20000, 'a') + "{1000})";
  EXPECT_NO_THROW((void)UrlPattern::create(init));
}

// The regexp engine once gave up after a fixed number of steps and answered "no match" here.
TEST(Robustness, PathologicalGroupsGiveTheRightAnswer) {
  Init init;
  init.pathname = "/((?:a|a)*y|.*)";
  auto pattern = UrlPattern::create(init);
  ASSERT_TRUE(pattern) << pattern.error().text;
  for (const std::size_t count : {std::size_t{22}, std::size_t{64}, std::size_t{2000}}) {
    const std::string path = "/" + std::string(count, 'a');
    Init input;
    input.pathname = path;
    EXPECT_TRUE(pattern->test(input).value()) << count;
    EXPECT_TRUE(pattern->test("https://corvale.cloud" + path).value()) << count;
    auto parsed = webshell::url::parse("https://corvale.cloud" + path);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(pattern->test(*parsed).value()) << count;
    auto result = pattern->exec(input).value();
    ASSERT_TRUE(result) << count;
    EXPECT_EQ(result->pathname.groups.at("0"), path.substr(1));
  }
  auto with_y = pattern->exec("https://corvale.cloud/" + std::string(30, 'a') + "y").value();
  ASSERT_TRUE(with_y);
  EXPECT_EQ(with_y->pathname.groups.at("0"), std::string(30, 'a') + "y");
}

TEST(Robustness, ABackReferenceOutOfStepsIsAnError) {
  Init init;
  init.pathname = "/:first(a)/:rest((?:a|a)*\\1y)";
  auto pattern = UrlPattern::create(init);
  ASSERT_TRUE(pattern) << pattern.error().text;
  Init input;
  input.pathname = "/a/" + std::string(40, 'a');
  const auto tested = pattern->test(input);
  ASSERT_FALSE(tested);
  EXPECT_EQ(tested.error().text, "Regular expression too complex to match");
  EXPECT_FALSE(pattern->exec(input));
  input.pathname = "/a/aaay";
  EXPECT_TRUE(pattern->test(input).value());
}

TEST(Robustness, LongAddressesMatchInBoundedTime) {
  auto pattern = UrlPattern::create("https://corvale.cloud/:a(\\w+)/*");
  ASSERT_TRUE(pattern);
  const std::string address = "https://corvale.cloud/" + std::string(100000, 'x') + "/y";
  EXPECT_TRUE(pattern->test(address).value());
  auto evil = UrlPattern::create("https://corvale.cloud/((?:a+)+)b");
  ASSERT_TRUE(evil);
  EXPECT_FALSE(evil->test("https://corvale.cloud/" + std::string(60, 'a')).value());
}

}  // namespace
