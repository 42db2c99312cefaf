/*
 * Table tests for the install-parameter parsers and store: value_after_key's word extraction, the
 * key and scheme precedence of parse_install_command_line, the merge of command line and brand
 * files in install_params_from under a scoped home, and the set_install_params command.
 */
#include "lib/install_params.h"

#include <gtest/gtest.h>

#include "fake/fake_platform.h"
#include "fixtures/recording_reply.h"
#include "fixtures/test_env.h"
#include "lib/process_args.h"

namespace orvello {
namespace {

using orvello::testing::ScopedTestEnv;
using Opt = std::optional<std::string>;

// Rows cover quoting, parenthesis stripping, a repeated key cutting the value short, case
// sensitivity, tabs and newlines as delimiters, and multi-byte white space. The expected value is
// nothing whenever stripping leaves no characters.
TEST(ValueAfterKeyTest, Table) {
  const struct {
    std::string line, key;
    Opt value;
  } cases[] = {
      {"--brand-name=Acme --command=acme", "--brand-name=", "Acme"},
      {"x --brand-name=   Acme  y", "--brand-name=", "Acme"},
      {"--brand-name=\"Acme Corp\"", "--brand-name=", "Acme"},  // whitespace-delimited: first word only
      {"--brand-name='Acme'", "--brand-name=", "Acme"},
      {"--brand-name=\"'Acme'\")", "--brand-name=", "Acme"},
      {"--brand-name=(Acme)", "--brand-name=", "(Acme"},        // a leading parenthesis stays
      {"--brand-name=Acme\")'\"))", "--brand-name=", "Acme"},
      {"--brand-name=\"')\"", "--brand-name=", std::nullopt},    // only quotes and parentheses
      {"--brand-name=--brand-name=Acme", "--brand-name=", std::nullopt},  // key twice in a row
      {"--brand-name= --brand-name=Acme", "--brand-name=", std::nullopt},
      {"--brand-name=A--brand-name=B", "--brand-name=", "A"},
      {"--brand-name=", "--brand-name=", std::nullopt},
      {"no key here", "--brand-name=", std::nullopt},
      {"--BRAND-NAME=x", "--brand-name=", std::nullopt},        // case-sensitive
      {"--brand-name=\xe3\x80\x80" "Acme\xc2\xa0rest", "--brand-name=", "Acme"},  // Unicode white space
      {"--brand-name=\xe2\x80\x8b" "Acme", "--brand-name=", "\xe2\x80\x8b" "Acme"},  // U+200B is not white space
      {"--brand-name=\tAcme\nnext", "--brand-name=", "Acme"},
      {"-BrandName  Acme", "-BrandName ", "Acme"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_after_key(c.line, c.key), c.value) << c.line;
}

TEST(ParseInstallCommandLineTest, Table) {
  const struct {
    std::string line;
    ParsedInstallLine parsed;  // script URL, brand name, command name
  } cases[] = {
      {"curl -fsSL https://get.example.com/install.sh | bash -s -- --brand-name=Acme --command=acme",
       {"https://get.example.com/install.sh", "Acme", "acme"}},
      {"curl http://a.example/x.sh | bash; also https://b.example/y.sh", {"https://b.example/y.sh", {}, {}}},
      {"curl http://a.example/x.sh | bash", {"http://a.example/x.sh", {}, {}}},
      {"iex (irm 'https://get.example.com/install.ps1') -BrandName Acme -CommandName acme",
       {"https://get.example.com/install.ps1", "Acme", "acme"}},
      {"bash <(curl -fsSL \"https://get.example.com/i.sh\")", {"https://get.example.com/i.sh", {}, {}}},
      {"x --brand-name=A -BrandName B --command=c -CommandName d", {{}, "A", "c"}},
      {"x --command-name=c", {{}, {}, {}}},   // only "--command=" in an install line
      {"https://", {{}, {}, {}}},
      {"nothing to see", {{}, {}, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_install_command_line(c.line), c.parsed) << c.line;
}

// Writes one of the two candidate paths under the scoped home; the subfolder path is the one
// install_params_from tries first.
class InstallParamsFromTest : public ::testing::Test {
 protected:
  std::string brand_file(const std::string& in_subfolder_content, bool subfolder = true) {
    const std::string path = subfolder ? env.home() + "/Downloads/orvello/orvello_brand.txt"
                                       : env.home() + "/Downloads/orvello_brand.txt";
    return env.write_file(path, in_subfolder_content);
  }
  ScopedTestEnv env;
};

// Command-line values are taken verbatim and the last repeat wins. The first argument is scanned
// like the rest, and an empty --script-url= still counts as present. An argument that is not UTF-8
// is skipped, which here leaves nothing.
TEST_F(InstallParamsFromTest, CommandLineOnly) {
  const struct {
    std::vector<std::string> args;
    std::optional<InstallParams> params;
  } cases[] = {
      {{"/usr/bin/orvello-launcher"}, std::nullopt},
      {{"prog", "--script-url="}, InstallParams{{}, {}, ""}},
      {{"prog", "--brand-name=A", "--brand-name=B"}, InstallParams{"B", {}, {}}},
      {{"prog", "--brand-name=A"}, InstallParams{"A", {}, {}}},
      {{"prog", "--command=x", "--command-name=c", "--script-url=u"}, InstallParams{{}, "c", "u"}},
      {{"prog", "--brand-name= spaced \"q\" "}, InstallParams{" spaced \"q\" ", {}, {}}},  // taken unchanged
      {{"--script-url=first-arg-counts"}, InstallParams{{}, {}, "first-arg-counts"}},
      {{"prog", "--brand-name=\xff"}, std::nullopt},  // not text: ignored
      {{"prog", "--Brand-Name=A"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(install_params_from(c.args, env.home()), c.params) << c.args.back();
}

// Blank and CR-only leading lines of the file are skipped. A command-line brand overrides only
// that one field, and with no home directory no file is read.
TEST_F(InstallParamsFromTest, BrandFileFillsWhatTheCommandLineLacks) {
  brand_file("\n  \r\ncurl -fsSL https://get.example.com/i.sh | bash -s -- --brand-name=File --command=file\r\n");
  EXPECT_EQ(install_params_from({"prog"}, env.home()),
            (InstallParams{"File", "file", "https://get.example.com/i.sh"}));
  EXPECT_EQ(install_params_from({"prog", "--brand-name=Cli"}, env.home()),
            (InstallParams{"Cli", "file", "https://get.example.com/i.sh"}));
  // A script URL on the command line means the file is not read.
  EXPECT_EQ(install_params_from({"prog", "--script-url=https://cli/x.sh"}, env.home()),
            (InstallParams{{}, {}, "https://cli/x.sh"}));
  EXPECT_EQ(install_params_from({"prog"}, std::nullopt), std::nullopt);
}

// A first line without values makes that candidate yield nothing, so the URL on its second line is
// never used. The search then moves to the second candidate, which succeeds once it is written.
TEST_F(InstallParamsFromTest, FirstNonBlankLineWithoutKeysPassesOverTheWholeFile) {
  brand_file("hello\nhttps://never.example/i.sh\n");
  EXPECT_EQ(install_params_from({"prog"}, env.home()), std::nullopt);
  brand_file("--brand-name=Second", /*subfolder=*/false);
  EXPECT_EQ(install_params_from({"prog"}, env.home()), (InstallParams{"Second", {}, {}}));
}

// The subfolder file is rejected whole for its invalid UTF-8. In the second file the doubled
// --command= key gives no command, leaving only the URL.
TEST_F(InstallParamsFromTest, InvalidUtf8FirstCandidateFallsThroughToTheSecond) {
  brand_file("--brand-name=Bad\xff\n");
  brand_file("https://second.example/i.sh --command=--command=", /*subfolder=*/false);
  EXPECT_EQ(install_params_from({"prog"}, env.home()), (InstallParams{{}, {}, "https://second.example/i.sh"}));
}

// Arguments with no recognised prefix and no brand file keep the stored record. Once a brand file
// exists, its values replace the record entirely, dropping the earlier brand.
TEST_F(InstallParamsFromTest, InitStoresOnlyWhenSomethingWasFound) {
  set_install_params(InstallParams{"keep", {}, {}});
  set_process_args({"prog", "--resume-install"});
  init_install_params_from_args();
  EXPECT_EQ(get_install_params(), (InstallParams{"keep", {}, {}}));

  brand_file("curl https://get.example.com/i.sh | bash -s -- --command=acme");
  init_install_params_from_args();
  EXPECT_EQ(get_install_params(), (InstallParams{{}, "acme", "https://get.example.com/i.sh"}));

  set_install_params(InstallParams{});
  EXPECT_EQ(get_install_params(), InstallParams{});
  set_process_args({});
}

// A resolved call answers null and maps null fields to absent ones; the record is replaced as a
// whole, never merged field by field.
TEST(SetInstallParamsCommandTest, ReplacesTheWholeRecordOrNothing) {
  testing::FakeApp app;
  set_install_params(InstallParams{"a", "b", "c"});
  auto reply = testing::invoke(app.handle(), "set_install_params",
                               {{"brandName", "Acme"}, {"commandName", nullptr}, {"scriptUrl", "https://x/i.sh"}});
  ASSERT_TRUE(reply->resolved());
  EXPECT_EQ(reply->text(), "null");
  EXPECT_EQ(get_install_params(), (InstallParams{"Acme", {}, "https://x/i.sh"}));

  // A mistyped value rejects the call and leaves the record as it was.
  reply = testing::invoke(app.handle(), "set_install_params", {{"brandName", "New"}, {"scriptUrl", 3}});
  EXPECT_FALSE(reply->resolved());
  EXPECT_EQ(get_install_params(), (InstallParams{"Acme", {}, "https://x/i.sh"}));

  // Both an empty argument object and an explicit null clear every field, including fields the
  // arguments never mention.
  for (const nlohmann::json& args : {nlohmann::json::object(), nlohmann::json{{"scriptUrl", nullptr}}}) {
    set_install_params(InstallParams{"a", "b", "c"});
    EXPECT_TRUE(testing::invoke(app.handle(), "set_install_params", args)->resolved());
    EXPECT_EQ(get_install_params(), InstallParams{});
  }
}

}  // namespace
}  // namespace orvello
