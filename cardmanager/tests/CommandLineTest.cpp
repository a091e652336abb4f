// Obelin's command line read before any window: the usage, a wrong option, and a start without a
// display, which says what is missing instead of Qt's advice to reinstall.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jvo_testkit/Process.h"

namespace obelin_command_line_test {

namespace {

namespace tk = jvo_testkit;

// The program with neither a display nor a platform of Qt's chosen.
tk::CommandResult WithoutDisplay(const std::vector<std::string>& args,
                                 const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(OBELIN_PROGRAM);
  argv.insert(argv.end(), args.begin(), args.end());
  return tk::RunCommand(argv);
}

TEST(ObelinCommandLine, UsageWrongOptionsAndNoDisplay) {
  struct Case {
    const char* name;
    std::vector<std::string> args, env;
    int status;
    std::vector<std::string> out, err;  // texts each must hold
  } cases[] = {
      {"--help", {"--help"}, {}, 0, {"Usage: ", "--pin ", "--pinpad ", "-h, --help "}, {}},
      {"-h", {"-h"}, {}, 0, {"--pin ", "--pinpad "}, {}},
      {"--help beside a mode", {"--pin", "--help"}, {}, 0, {"--pinpad "}, {}},
      {"an unknown option", {"--bogus"}, {"QT_QPA_PLATFORM=offscreen", "QT_QUICK_BACKEND=software"}, 1, {},
       {"Unknown option 'bogus'."}},
      {"the PIN mode", {"--pin"}, {}, 1, {}, {"Obelin: no display found (DISPLAY is not set)"}},
      {"the card manager", {}, {}, 1, {}, {"Obelin: no display found (DISPLAY is not set)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tk::CommandResult r = WithoutDisplay(c.args, c.env);
    EXPECT_EQ(r.exitCode, c.status) << r.out << r.err;
    for (const std::string& text : c.out) EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    for (const std::string& text : c.err) EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << r.err;
    // The PIN mode's standard output holds the PIN alone: nothing when there is none.
    if (c.status != 0) {
      EXPECT_EQ(r.out, "");
    }
  }
}

}  // namespace

}  // namespace obelin_command_line_test
