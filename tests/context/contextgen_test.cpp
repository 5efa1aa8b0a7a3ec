// The generator rejects bad values when the program is built.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Release service address passed to the generator unless a case overrides it; the good-values test
// looks for it in the generated content policy.
constexpr const char* kServiceUrl = "https://corvale.cloud";
// Default update feed address; the generator rejects any that is not https.
constexpr const char* kEndpoint =
    "https://desktop-update.cdn.corvale.cloud/storage/v1/object/public/desktop-releases/"
    "latest.json";

// Result of one generator run: the exit code, or -1 when the process could not be started or did
// not exit normally, plus its merged stdout and stderr.
struct GenRun {
  int status = -1;
  std::string output;
};

// Each test gets a private copy of the context directory in a fresh temporary folder, so edits to
// the JSON files never touch the source tree and are removed in TearDown.
class ContextGen : public ::testing::Test {
 public:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place with a unique name and creates the directory,
    // so the template has to be a writable array.
    char tmpl[] = "/tmp/contextgen-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // Symlinks are skipped during the copy, and the assets folder is deleted from the copy right
    // after.
    fs::copy(CONTEXT_DIR, root_ / "context",
             fs::copy_options::recursive | fs::copy_options::skip_symlinks);
    fs::remove_all(root_ / "context" / "assets");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs the generator as a shell command with every argument in single quotes; 2>&1 folds error
  // messages into the captured text that the reject cases search.
  GenRun run(const std::string& service = kServiceUrl, const std::string& endpoint = kEndpoint,
             const std::string& pubkey = RELEASE_PUBKEY) {
    const std::string cmd = std::string("'") + CONTEXTGEN + "' --context-dir '" +
                            (root_ / "context").string() + "' --service-url '" + service +
                            "' --update-endpoint '" + endpoint + "' --update-pubkey '" + pubkey +
                            "' --output '" + output().string() + "' 2>&1";
    GenRun r;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr) return r;
    char buf[4096];
    // Reads in 4096-byte chunks until fread returns 0 at the end of the output.
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) r.output.append(buf, n);
    const int status = pclose(pipe);
    // pclose yields a wait status; only a normal exit gives a code, while a signal leaves -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }

  // Rewrites one context file: parses it, lets the callback change it, and writes it back indented
  // by 2; ordered_json keeps members in file order, so only the change differs.
  void edit(const std::string& file, const std::function<void(Json&)>& change) {
    const fs::path path = root_ / "context" / file;
    std::ifstream in(path);
    Json json = Json::parse(in);
    change(json);
    std::ofstream(path) << json.dump(2);
  }

  // The generated source path; rejection cases check that it was never created.
  fs::path output() const { return root_ / "out.cpp"; }
  fs::path root_;
};

TEST_F(ContextGen, GoodValuesGiveTheTables) {
  const GenRun r = run();
  ASSERT_EQ(r.status, 0) << r.output;
  std::ifstream in(output());
  const std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(text.find("connect-src https://corvale.cloud; base-uri"), std::string::npos);
  EXPECT_NE(text.find("\"plugin:opener|open_url\"sv"), std::string::npos);
  // Unchanged output is not rewritten, so nothing downstream rebuilds.
  const auto before = fs::last_write_time(output());
  // Backdates the file by an hour, so any rewrite, even of identical bytes, would move its time
  // forward.
  fs::last_write_time(output(), before - std::chrono::hours(1));
  ASSERT_EQ(run().status, 0);
  EXPECT_EQ(fs::last_write_time(output()), before - std::chrono::hours(1));
}

TEST_F(ContextGen, ValuesFromOutsideAreEscaped) {
  // A quote or backslash in a build value cannot end the generated literal early.
  edit("identity.json", [](Json& j) { j["package"]["description"] = "say \"hi\" \\ ?\?="; });
  const GenRun r = run();
  ASSERT_EQ(r.status, 0) << r.output;
  std::ifstream in(output());
  const std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(text.find(R"(say \"hi\" \\ \077\077=)"), std::string::npos);
}

// One rejection case: an optional edit applied to the copied context before the run, override
// values where nullptr means the good default, and a substring the error output must contain.
struct BadValue {
  const char* name;
  std::function<void(ContextGen&)> edit;
  const char* service;
  const char* endpoint;
  const char* pubkey;
  const char* message;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const BadValue& c, std::ostream* os) {
  *os << c.name;
}

class ContextGenRejects : public ContextGen, public ::testing::WithParamInterface<BadValue> {};

TEST_P(ContextGenRejects, FailsTheBuildNamingTheValue) {
  const BadValue& c = GetParam();
  // The edit runs on this test's own copy, before the generator starts.
  if (c.edit) c.edit(*this);
  const GenRun r = run(c.service ? c.service : kServiceUrl, c.endpoint ? c.endpoint : kEndpoint,
                       c.pubkey ? c.pubkey : RELEASE_PUBKEY);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
  // A rejected run must write nothing at the output path.
  EXPECT_FALSE(fs::exists(output()));
}

// Each case breaks exactly one value and leaves the rest at the good defaults, so the expected
// message can only come from that value.
const BadValue kBadValues[] = {
    {"service_not_a_url", nullptr, "corvale.cloud", nullptr, nullptr,
     "service address does not parse"},
    {"service_not_http", nullptr, "ftp://corvale.cloud", nullptr, nullptr, "must be http(s)"},
    {"endpoint_plain_http", nullptr, nullptr, "http://x.test/latest.json", nullptr,
     "update endpoint must be an https address"},
    {"pubkey_not_base64", nullptr, nullptr, nullptr, "not*base64", "not Base64"},
    {"pubkey_not_minisign", nullptr, nullptr, nullptr, "aGVsbG8gd29ybGQ",
     "not a minisign public-key file"},
    {"version_does_not_parse",
     [](ContextGen& t) {
       t.edit("identity.json", [](Json& j) { j["package"]["version"] = "0.5"; });
     },
     nullptr, nullptr, nullptr, "version \"0.5\" does not parse"},
    {"pattern_does_not_compile",
     [](ContextGen& t) {
       t.edit("capabilities/updater.json",
              [](Json& j) { j["remote"]["urls"].push_back("https://corvale.cloud/(unclosed"); });
     },
     nullptr, nullptr, nullptr, "does not compile"},
    {"unknown_permission",
     [](ContextGen& t) {
       t.edit("capabilities/default.json",
              [](Json& j) { j["permissions"].push_back("core:window:allow-fly"); });
     },
     nullptr, nullptr, nullptr, "unknown permission \"core:window:allow-fly\""},
    {"deny_in_default_group",
     [](ContextGen& t) {
       t.edit("permissions/core-event.json",
              [](Json& j) { j["default"]["permissions"].push_back("deny-emit"); });
     },
     nullptr, nullptr, nullptr, "is no allow- permission"},
    {"scope_wider_than_catalogue",
     [](ContextGen& t) {
       t.edit("capabilities/default.json", [](Json& j) {
         j["permissions"].back()["allow"].push_back(Json{{"url", "file://*"}});
       });
     },
     nullptr, nullptr, nullptr, "is in no scope permission"},
    {"unknown_placeholder",
     [](ContextGen& t) {
       t.edit("security.json",
              [](Json& j) { j["content_policy"] = "connect-src ${SERVICE_HOST}"; });
     },
     nullptr, nullptr, nullptr, "unknown placeholder ${SERVICE_HOST}"},
    {"settings_for_another_component",
     [](ContextGen& t) { t.edit("plugins.json", [](Json& j) { j["opener"] = Json::object(); }); },
     nullptr, nullptr, nullptr, "no component \"opener\" takes settings"},
    {"updater_settings_with_an_extra_member",
     [](ContextGen& t) {
       t.edit("plugins.json", [](Json& j) { j["updater"]["headers"] = Json::object(); });
     },
     nullptr, nullptr, nullptr, "updater holds exactly \"endpoints\" and \"pubkey\""},
    {"capability_not_listed",
     [](ContextGen& t) {
       t.edit("security.json", [](Json& j) { j["capabilities"] = Json::array({"default"}); });
     },
     nullptr, nullptr, nullptr, "capability set updater is not listed"},
    {"translucent_icon",
     [](ContextGen& t) {
       // Changes the icon file's final byte to 0x80, which the generator must report as a pixel
       // that is not opaque.
       const fs::path icon = t.root_ / "context/icons/window-icon.pam";
       std::fstream f(icon, std::ios::in | std::ios::out | std::ios::binary);
       f.seekp(-1, std::ios::end);
       f.put('\x80');
     },
     nullptr, nullptr, nullptr, "every pixel must be opaque"},
};

// Each case's name becomes its test name, so names must be unique and made only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ContextGenRejects, ::testing::ValuesIn(kBadValues),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
