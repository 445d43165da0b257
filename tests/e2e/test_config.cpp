// End-to-end: a client process (null video) writes its archived settings and
// key bindings to config.cfg when it quits, and the next start reads them back
// through the base game's zarno.rc ("exec config.cfg" before the command line runs).
#include "process.h"

#include "kit/basegame.h"
#include "kit/kit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using e2e::ReadText;

// Runs the client with the null video; everything it prints goes to the
// game directory's qconsole.log (-condebug), since a client has no terminal.
int RunClient(const std::string &basedir, const std::string &commands) {
    std::string line = "KESTRUNE_VIDEO=null timeout 60 '" KESTRUNE_EXE "' -nolan -nosound -condebug -basedir '" +
                       basedir + "' " + commands + " > /dev/null 2>&1";
    return std::system(line.c_str());
}

TEST(ConfigFile, ArchivedSettingsSurviveARestart) {
    std::string dir = kit::MakeTempDir("kestrune-config");
    std::string error;
    ASSERT_TRUE(kit::WriteBaseGame(dir, &error)) << error;
    std::string game = dir + "/kx1";

    // First run: change an archived setting, create a user variable and an
    // archived one, quit.
    ASSERT_EQ(RunClient(dir, "+max_fps 123 +set e2e_note kept +set e2e_arch saved a +quit"), 0)
        << ReadText(game + "/qconsole.log");
    std::string config = ReadText(game + "/config.cfg");
    EXPECT_NE(config.find("max_fps \"123\"\n"), std::string::npos) << config;
    EXPECT_NE(config.find("set e2e_note \"kept\"\n"), std::string::npos) << config;

    // Second run: only ask for the values; they come from config.cfg, where
    // the archived one is not an unknown command.
    std::remove((game + "/qconsole.log").c_str());
    ASSERT_EQ(RunClient(dir, "+max_fps +e2e_note +e2e_arch +quit"), 0);
    std::string log = ReadText(game + "/qconsole.log");
    EXPECT_NE(log.find("\"max_fps\" is \"123\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"e2e_note\" is \"kept\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"e2e_arch\" is \"saved\""), std::string::npos) << log;
    EXPECT_EQ(log.find("Unknown command \"e2e_arch\""), std::string::npos) << log;
    // Nothing the engine wrote into config.cfg is an unknown command when it is read back.
    EXPECT_EQ(log.find("Unknown command"), std::string::npos) << log;

    // The archived one stays archived: the second run wrote it again, and a
    // third start still has it.
    EXPECT_NE(ReadText(game + "/config.cfg").find("e2e_arch \"saved\""), std::string::npos);
    std::remove((game + "/qconsole.log").c_str());
    ASSERT_EQ(RunClient(dir, "+e2e_arch +quit"), 0);
    log = ReadText(game + "/qconsole.log");
    EXPECT_NE(log.find("\"e2e_arch\" is \"saved\""), std::string::npos) << log;
    kit::RemoveTree(dir);
}

// Bindings go into config.cfg with the key names that read back: ";" and
// "'" as themselves inside quotes, the double quote by its name "QUOTE", and
// a binding's own semicolons kept inside its quotes.
TEST(ConfigFile, BindingsOfSpecialKeysSurviveARestart) {
    std::string dir = kit::MakeTempDir("kestrune-config-binds");
    std::string error;
    ASSERT_TRUE(kit::WriteBaseGame(dir, &error)) << error;
    std::string game = dir + "/kx1";
    ASSERT_TRUE(kit::WriteTextFile(game + "/binds.cfg",
                                   "bind SEMICOLON \"+jump\"\n"
                                   "bind QUOTE \"+attack\"\n"
                                   "bind \"'\" \"+moveleft\"\n"
                                   "bind k \"echo one; echo two\"\n"));
    ASSERT_TRUE(kit::WriteTextFile(game + "/query.cfg", "bind SEMICOLON\nbind QUOTE\nbind \"'\"\nbind k\n"));

    ASSERT_EQ(RunClient(dir, "+exec binds.cfg +quit"), 0) << ReadText(game + "/qconsole.log");
    std::string config = ReadText(game + "/config.cfg");
    for (const char *line : {"bind \";\" \"+jump\"\n", "bind \"QUOTE\" \"+attack\"\n", "bind \"'\" \"+moveleft\"\n",
                             "bind \"k\" \"echo one; echo two\"\n", "bind \"s\" \"+back\"\n"})
        EXPECT_NE(config.find(line), std::string::npos) << line << "\n" << config;

    // The next start takes them from config.cfg.
    std::remove((game + "/qconsole.log").c_str());
    ASSERT_EQ(RunClient(dir, "+exec query.cfg +quit"), 0);
    std::string log = ReadText(game + "/qconsole.log");
    for (const char *answer : {"\"SEMICOLON\" = \"+jump\"\n", "\"QUOTE\" = \"+attack\"\n", "\"'\" = \"+moveleft\"\n",
                               "\"k\" = \"echo one; echo two\"\n"})
        EXPECT_NE(log.find(answer), std::string::npos) << answer << "\n" << log;
    kit::RemoveTree(dir);
}

}  // namespace
