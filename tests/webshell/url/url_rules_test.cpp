// The parts of the URL module that the shell's address rules and the offline page rely on.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "webshell/url/url.h"

namespace {

using webshell::url::Url;

Url must_parse(std::string_view text) {
  auto url = webshell::url::parse(text);
  EXPECT_TRUE(url.has_value()) << text;
  // Falls back to a default Url, so a failed case is recorded and the test goes on.
  return url ? *url : Url{};
}

// Only ASCII letters, digits and *-._ stay as they are, and a space becomes '+'. Every other byte,
// including NUL and bytes that do not form UTF-8, becomes %XX with uppercase hex.
TEST(url_form_urlencode, EncodesEveryByteButTheSafeOnes) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"?", "%3F"},
      {"&", "%26"},
      {"=", "%3D"},
      {"#", "%23"},
      {"+", "%2B"},
      {"%", "%25"},
      {" ", "+"},
      {"~", "%7E"},
      {"/", "%2F"},
      {"aZ09*-._", "aZ09*-._"},
      {"\xC3\xA9", "%C3%A9"},                // é as UTF-8
      {"\xF0\x9F\x98\x80", "%F0%9F%98%80"},  // an emoji, four bytes
      {std::string_view("a\0b", 3), "a%00b"},
      {"\xFF", "%FF"},  // a stray byte is encoded, never dropped
      {"", ""},
  };
  // Outputs are compared as exact text, so hex case and '+' for a space are checked too. The
  // length-3 string_view keeps the embedded NUL in its input.
  for (const auto& c : cases) EXPECT_EQ(webshell::url::form_urlencode(c.in), c.out) << c.in;
}

TEST(url_query_pair, AppendsAnEncodedPairToTheOfflinePageAddress) {
  Url offline = must_parse("app://localhost/offline.html");
  // The value is a full URL. Its ':', '/', '?', '&', '=' and '#' are escaped, the space becomes
  // '+', and its '%41' becomes '%2541', so nothing in it can end the query or be decoded as a new
  // pair.
  offline.append_query_pair("target", "https://corvale.cloud/a b?x=1&y=%41#top");
  EXPECT_EQ(offline.href(),
            "app://localhost/offline.html?target="
            "https%3A%2F%2Fcorvale.cloud%2Fa+b%3Fx%3D1%26y%3D%2541%23top");
  // query() is the text after '?', without the '?' itself.
  EXPECT_EQ(offline.query(), "target=https%3A%2F%2Fcorvale.cloud%2Fa+b%3Fx%3D1%26y%3D%2541%23top");
  // The result is itself a URL that parses back to the same text.
  EXPECT_EQ(must_parse(offline.href()).href(), offline.href());
}

TEST(url_query_pair, JoinsWithAmpersandAndKeepsTheFragment) {
  const struct {
    std::string_view base;
    std::string_view expected;
  } cases[] = {
      {"https://h/p", "https://h/p?k=v+w"},
      {"https://h/p?", "https://h/p?k=v+w"},
      {"https://h/p?a=1", "https://h/p?a=1&k=v+w"},
      {"https://h/p#frag", "https://h/p?k=v+w#frag"},
      {"https://h/p?a=1#frag", "https://h/p?a=1&k=v+w#frag"},
  };
  // An empty query ('?' alone) takes the pair with no '&' in front, and a non-empty one gets '&'
  // before it. A fragment stays after the new query.
  for (const auto& c : cases) {
    Url url = must_parse(c.base);
    url.append_query_pair("k", "v w");
    EXPECT_EQ(url.href(), c.expected) << c.base;
  }
}

TEST(url_first_path_segment, TakesTheTextUpToTheNextSlashWithoutDecoding) {
  const struct {
    std::string_view url;
    std::string_view segment;
  } cases[] = {
      {"https://corvale.cloud/", ""},
      {"https://corvale.cloud", ""},
      {"https://corvale.cloud/login", "login"},
      {"https://corvale.cloud/LOGIN", "LOGIN"},
      {"https://corvale.cloud/Logout/now", "Logout"},
      {"https://corvale.cloud/login.html", "login.html"},
      {"https://corvale.cloud/my/login", "my"},
      {"https://corvale.cloud/%6Cogin", "%6Cogin"},
      {"https://corvale.cloud//x", ""},
      {"https://corvale.cloud/?next=login", ""},
      {"https://corvale.cloud/a#/login", "a"},
      {"https://corvale.cloud/./auth/../api/x", "api"},
      {"mailto:login@example.com", ""},  // opaque path
      {"about:blank", ""},
      {"sc://host", ""},  // a non-special URL with an empty path
      {"file:///C:/login", "C:"},
  };
  // The segment comes from the parsed path, so dot segments are already resolved
  // ('/./auth/../api/x' gives 'api') and escapes stay as written. An empty first segment, an
  // opaque path or an empty path gives empty text.
  for (const auto& c : cases) EXPECT_EQ(must_parse(c.url).first_path_segment(), c.segment) << c.url;
}

TEST(url_ports, ExplicitPortAndKnownDefault) {
  const struct {
    std::string_view url;
    std::optional<std::uint16_t> port;
    std::optional<std::uint16_t> effective;
  } cases[] = {
      {"https://h/", std::nullopt, 443},
      {"https://h:443/", std::nullopt, 443},  // the default port is dropped
      {"https://h:8443/", 8443, 8443},
      {"http://h/", std::nullopt, 80},
      {"http://h:80/", std::nullopt, 80},
      {"http://h:0/", 0, 0},
      {"http://h:65535/", 65535, 65535},
      {"http://h:00080/", std::nullopt, 80},
      {"ws://h/", std::nullopt, 80},
      {"wss://h/", std::nullopt, 443},
      {"ftp://h/", std::nullopt, 21},
      {"file:///tmp/x", std::nullopt, std::nullopt},
      {"mailto:a@b", std::nullopt, std::nullopt},
      {"sc://h/", std::nullopt, std::nullopt},
      {"sc://h:80/", 80, 80},
      {"app://localhost/", std::nullopt, std::nullopt},
  };
  // port() is empty when no port was given or the given one equals the scheme's default, which
  // parsing drops even when written as 00080. port_or_known_default then supplies the default;
  // file, mailto and custom schemes have none and stay empty.
  for (const auto& c : cases) {
    const Url url = must_parse(c.url);
    EXPECT_EQ(url.port(), c.port) << c.url;
    EXPECT_EQ(url.port_or_known_default(), c.effective) << c.url;
  }
  // 65536 is one above the largest 16-bit port, so parsing fails.
  EXPECT_FALSE(webshell::url::parse("http://h:65536/"));
  EXPECT_EQ(webshell::url::default_port("file"), std::nullopt);
}

TEST(url_components, HostTextIsTheSerialisedForm) {
  const struct {
    std::string_view url;
    std::optional<std::string_view> host;
    std::string_view scheme;
    std::string_view path;
  } cases[] = {
      {"HTTPS://Corvale.CLOUD/A/b", "corvale.cloud", "https", "/A/b"},
      {"http://[0:0::1]:8080/", "[::1]", "http", "/"},
      {"http://127.1/", "127.0.0.1", "http", "/"},
      {"http://0x7f000001/", "127.0.0.1", "http", "/"},
      {"https://fa\xC3\x9F.de/", "xn--fa-hia.de", "https", "/"},
      {"https://%65xample.com/", "example.com", "https", "/"},
      {"sc://Ex%41mple/", "Ex%41mple", "sc", "/"},  // opaque hosts keep case and escapes
      {"mailto:someone@example.com", std::nullopt, "mailto", "someone@example.com"},
      {"file:///etc/hosts", "", "file", "/etc/hosts"},
      {"file://localhost/etc", "", "file", "/etc"},
  };
  // host() is an empty optional for a URL without a host, such as mailto. It is empty text for a
  // file URL whose host is empty or 'localhost'. Special hosts are lowercased and percent-decoded,
  // and short or hexadecimal IPv4 forms are written out in dotted decimal.
  for (const auto& c : cases) {
    const Url url = must_parse(c.url);
    EXPECT_EQ(url.host(), c.host) << c.url;
    EXPECT_EQ(url.scheme(), c.scheme) << c.url;
    EXPECT_EQ(url.path(), c.path) << c.url;
  }
}

TEST(url_parse, FailuresAreInvalidUrl) {
  for (std::string_view bad : {"", "   ", "relative/path", "http://", "https://exa mple.com/",
                               "http://[::1/", "http://256.0.0.1/", "https://xn--/",
                               "https://a\xEF\xBF\xBD"
                               "b/",
                               "http://a:b@/"}) {
    const auto url = webshell::url::parse(bad);
    // The message, including url->href(), is evaluated only when the assertion fails, which is
    // exactly when url holds a value.
    ASSERT_FALSE(url) << bad << " parsed as " << url->href();
    // Every failure carries the same error text, whatever its cause.
    EXPECT_EQ(url.error().text, "Invalid URL");
  }
  // A base that does not parse makes the whole parse fail.
  EXPECT_FALSE(webshell::url::parse("/x", std::string_view("not a url")));
  // Against the base path /a/b/, '..' drops 'b/' and gives /a/c, and the input's query and
  // fragment replace the base's.
  EXPECT_EQ(webshell::url::parse("../c?q#f", std::string_view("https://h/a/b/"))->href(),
            "https://h/a/c?q#f");
}

TEST(url_parse, OriginsOfTheShellsAddresses) {
  // The default port 443 is left out of the origin, while an explicit 47380 stays in. app and file
  // URLs have an opaque origin serialised as 'null', and a blob URL takes the origin of the URL it
  // wraps.
  EXPECT_EQ(must_parse("https://corvale.cloud:443/x?y#z").origin(), "https://corvale.cloud");
  EXPECT_EQ(must_parse("http://127.0.0.1:47380/").origin(), "http://127.0.0.1:47380");
  EXPECT_EQ(must_parse("app://localhost/offline.html").origin(), "null");
  EXPECT_EQ(must_parse("blob:https://h:8/uuid").origin(), "https://h:8");
  EXPECT_EQ(must_parse("file:///x").origin(), "null");
}

TEST(url_override, StateOverrideFollowsTheSetterRules) {
  Url url = must_parse("https://h/p");
  // '1x:' fails because a scheme must start with a letter.
  EXPECT_FALSE(
      webshell::url::basic_parse_with_override("1x:", url, webshell::url::State::kSchemeStart));
  EXPECT_TRUE(
      webshell::url::basic_parse_with_override("wss:", url, webshell::url::State::kSchemeStart));
  EXPECT_EQ(url.href(), "wss://h/p");
  // A special URL never becomes a non-special one.
  EXPECT_TRUE(
      webshell::url::basic_parse_with_override("sc:", url, webshell::url::State::kSchemeStart));
  // The call with 'sc:' returned true, yet the scheme is unchanged.
  EXPECT_EQ(url.scheme(), "wss");
  // 99999 is above 65535, so the port override fails.
  EXPECT_FALSE(webshell::url::basic_parse_with_override("99999", url, webshell::url::State::kPort));
  EXPECT_TRUE(webshell::url::basic_parse_with_override("8080", url, webshell::url::State::kPort));
  EXPECT_EQ(url.href(), "wss://h:8080/p");
  // In the hostname state a ':' in the input is refused, and the URL is left untouched, as the
  // next check shows.
  EXPECT_FALSE(
      webshell::url::basic_parse_with_override("a:1", url, webshell::url::State::kHostname));
  EXPECT_EQ(url.href(), "wss://h:8080/p");
  EXPECT_TRUE(webshell::url::basic_parse_with_override("EXAMPLE.org", url,
                                                       webshell::url::State::kHostname));
  // The hostname is lowercased, and the port and path stay.
  EXPECT_EQ(url.href(), "wss://example.org:8080/p");
}

TEST(url_setters, KeepTheHrefInStep) {
  Url url = must_parse("https://h/p");
  url.set_username("us er");
  url.set_password("p@ss");
  url.set_port("8443");
  url.set_pathname("/a b/../c");
  url.set_search("q=1 2");
  url.set_hash("f g");
  // Each setter percent-encodes what its part does not allow: the space in user, path, query and
  // fragment, and the '@' in the password. In the path, '..' removes the 'a b' segment.
  EXPECT_EQ(url.href(), "https://us%20er:p%40ss@h:8443/c?q=1%202#f%20g");
  url.set_search("");
  url.set_hash("");
  url.set_port("");
  // Setting an empty search, hash or port removes that part together with its delimiter.
  EXPECT_EQ(url.href(), "https://us%20er:p%40ss@h/c");
  EXPECT_FALSE(url.set_href("::"));
  // A failed set_href leaves the URL unchanged.
  EXPECT_EQ(url.href(), "https://us%20er:p%40ss@h/c");
  // Equality compares parsed URLs, so a differently cased scheme and host and the default port
  // :443 still match.
  EXPECT_EQ(url, must_parse("HTTPS://us%20er:p%40ss@H:443/c"));
}

}  // namespace
