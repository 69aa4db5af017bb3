#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "platform/mac/Plist.h"
#include "platform/testing/Files.h"
#include "platform/testing/TempDir.h"
#include "prefPane/core/DiagnosticArchive.h"
#include "prefPane/core/PaneScripts.h"

namespace tarvex::pane {
namespace {

using mac::NewDict;
using testing::ReadAll;
using testing::TempDir;
using testing::WriteAll;
namespace fs = std::filesystem;

// A runner over a home folder of its own, recording what it opened and
// showed; the agent's program is a file the test makes (or not).
struct RunnerFixture {
  TempDir home;
  std::vector<std::string> opened;
  std::vector<std::string> dialogs;
  PaneScriptRunner runner{[this] {
    PaneScriptEnvironment env;
    env.home = home.path();
    env.agentProgram = home / "agent";
    env.uid = ::getuid();
    env.open = [this](const std::string& target) {
      opened.push_back(target);
      return true;
    };
    env.displayDialog = [this](const std::string& text) { dialogs.push_back(text); };
    env.now = [] { return int64_t{1796927312}; };  // Thu Dec 10 18:28:32 UTC 2026
    env.pause = [](int) {};
    env.waitLimitMs = 0;
    return env;
  }()};
  std::string Tarvex(const std::string& name = "") const { return home / ("Library/Tarvex/" + name); }
};

std::string Shell(const std::string& command) {
  FILE* out = ::popen(command.c_str(), "r");
  std::string text;
  if (!out) return "popen failed";
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
  int status = ::pclose(out);
  return status == 0 ? text : "exit " + std::to_string(status) + ": " + text;
}

TEST(PaneScripts, OnlyThePanesTextsAreRun) {
  RunnerFixture f;
  const std::vector<std::string> refused = {
      "",
      "do shell script \"rm -rf ~\"",
      std::string(kScriptStop) + " ",
      "tell application \"Tarvex for Safari\" to Quit",
      OpenLocationScript("ftp://files.example/"),
      OpenLocationScript("file:///etc/passwd"),
      OpenLocationScript("https://x.example/\" \n do shell script \"id"),
      OpenLocationScript("https://x.example/a b"),
      OpenLocationScript("https://"),
      OpenLocationScript("javascript:alert(1)"),
  };
  for (const std::string& text : refused) {
    ScriptResult result = f.runner.Run(text);
    EXPECT_FALSE(result.ok) << text;
    EXPECT_NE(result.error.find(text), std::string::npos) << result.error;
    EXPECT_FALSE(IsPaneScript(text)) << text;
  }
  EXPECT_TRUE(f.opened.empty());
  EXPECT_FALSE(fs::exists(f.Tarvex()));

  for (const std::string& address : {std::string(kHelpPageAddress), std::string(kHomePageAddress),
                                     AccountPageAddress("0"), AccountPageAddress("2")}) {
    EXPECT_TRUE(f.runner.Run(OpenLocationScript(address)).ok) << address;
  }
  EXPECT_EQ(f.opened, (std::vector<std::string>{"https://www.tarvex.com/help", "https://www.tarvex.com/",
                                                "http://my.tarvex.com/", "https://my.tarvex.com/"}));
  EXPECT_EQ(GoToHelpScript(), OpenLocationScript(kHelpPageAddress));
  EXPECT_EQ(GoToWwwKestroveScript(),
            "tell application \"Safari\" \n activate \n open location \"https://www.tarvex.com/\" \n end tell");
}

TEST(PaneScripts, AccountPageSchemeFollowsTheEncryptionSetting) {
  for (auto [value, scheme] : std::vector<std::pair<const char*, const char*>>{
           {"0", "http"}, {" 0", "http"}, {"1", "https"}, {"2", "https"}, {"7", "https"}, {"-1", "https"}}) {
    EXPECT_EQ(AccountPageAddress(value), std::string(scheme) + "://my.tarvex.com/") << value;
  }
}

TEST(PaneScripts, InstalledCheckNamesTheProgram) {
  RunnerFixture f;
  ScriptResult missing = f.runner.Run(kScriptPath);
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.error.find(f.home / "agent"), std::string::npos) << missing.error;
  WriteAll(f.home / "agent", "#!/bin/sh\n");
  EXPECT_FALSE(f.runner.Run(kScriptPath).ok);  // not executable
  ::chmod((f.home / "agent").c_str(), 0700);
  ScriptResult found = f.runner.Run(kScriptPath);
  ASSERT_TRUE(found.ok) << found.error;
  EXPECT_EQ(found.result.stringValue(), f.home / "agent");
}

TEST(PaneScripts, LogIsClearedInPlaceAndOpenedAfterItIsMade) {
  RunnerFixture f;
  ASSERT_TRUE(f.runner.Run(kScriptOpenLog).ok);
  EXPECT_EQ(f.opened, std::vector<std::string>{f.Tarvex("tarvex.log.txt")});
  EXPECT_EQ(ReadAll(f.Tarvex("tarvex.log.txt")), "");

  WriteAll(f.Tarvex("tarvex.log.txt"), "old line\n");
  ASSERT_TRUE(f.runner.Run(kScriptOpenLog).ok);
  EXPECT_EQ(ReadAll(f.Tarvex("tarvex.log.txt")), "old line\n");  // opening keeps it

  // The agent's open descriptor goes on writing into the same file.
  FILE* agentLog = std::fopen(f.Tarvex("tarvex.log.txt").c_str(), "a");
  ASSERT_TRUE(agentLog);
  ASSERT_TRUE(f.runner.Run(kScriptClearLog).ok);
  std::fputs("after\n", agentLog);
  std::fclose(agentLog);
  EXPECT_EQ(ReadAll(f.Tarvex("tarvex.log.txt")), "\nafter\n");

  RunnerFixture fresh;  // no folder yet
  ASSERT_TRUE(fresh.runner.Run(kScriptClearLog).ok);
  EXPECT_EQ(ReadAll(fresh.Tarvex("tarvex.log.txt")), "\n");
}

TEST(PaneScripts, ResetRemovesOnlyTheAgentsStateFilesAndLogsIt) {
  RunnerFixture f;
  fs::create_directories(f.Tarvex("backups"));
  fs::create_directories(f.Tarvex("sub"));
  for (const char* name : {"native.plist", "rollback", "a.json", "b.json", ".hidden.json", "prefs.plist",
                           "json", "c.json.bak", "sub/d.json", "backups/e.json", "tarvex.log.txt"})
    WriteAll(f.Tarvex(name), name);
  ASSERT_TRUE(f.runner.Run(kScriptResetFiles).ok);
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(f.Tarvex()))
    if (entry.is_regular_file()) left.push_back(fs::relative(entry.path(), f.Tarvex()).string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".hidden.json", "backups/e.json", "c.json.bak", "json", "prefs.plist",
                                            "sub/d.json", "tarvex.log.txt"}));
  EXPECT_EQ(ReadAll(f.Tarvex("tarvex.log.txt")),
            "tarvex.log.txt=== Thu Dec 10 18:28:32 UTC 2026 === RESET INITIATED ===\n");

  // A folder named "rollback" is no file: it stays, as rm without -r leaves it.
  RunnerFixture g;
  fs::create_directories(g.Tarvex("rollback"));
  WriteAll(g.Tarvex("rollback/x"), "x");
  ASSERT_TRUE(g.runner.Run(kScriptResetFiles).ok);
  EXPECT_TRUE(fs::exists(g.Tarvex("rollback/x")));
}

// What a python check of the archive prints: unzip -t's verdict and the
// entries with the settings' secret-bearing values.
std::string CheckArchive(const std::string& zip) {
  std::string test = Shell("unzip -tq '" + zip + "' 2>&1");
  std::string listing = Shell(
      "python3 -c \"import zipfile,plistlib,sys\n"
      "z=zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None\n"
      "print(' '.join(sorted(z.namelist())))\n"
      "p=plistlib.loads(z.read('Tarvex/prefs.plist'))\n"
      "print(repr(p['authtoken']), repr(p['userPassword']), repr(p['httpsProxy']), repr(p['username']))\" '" +
      zip + "'");
  return test + listing;
}

TEST(PaneScripts, DiagnosticArchiveHoldsTheFolderWithoutSecretsOrBackups) {
  RunnerFixture f;
  fs::create_directories(f.Tarvex("backups"));
  fs::create_directories(f.Tarvex("store/backups"));
  WriteAll(f.Tarvex("tarvex.log.txt"), "log line\n");
  WriteAll(f.Tarvex("native.plist"), "native");
  WriteAll(f.Tarvex("backups/old.plist"), "old");
  WriteAll(f.Tarvex("store/records.json"), "{}");
  WriteAll(f.Tarvex("store/backups/deep.json"), "{}");
  ASSERT_EQ(mac::WritePlistDictAtomically(
                f.Tarvex("prefs.plist"),
                NewDict({{"authtoken", "TOKEN-abc123"}, {"userPassword", "hunter2"}, {"username", "ann"},
                         {"httpsProxy", "http://ann:hunter2@proxy.lan:8080"}, {"topRevision", "9"}})),
            "");
  WriteAll(f.Tarvex("prefs.plist.unreadable"), "garbled TOKEN-abc123");
  fs::create_symlink("/etc", f.Tarvex("etc-link"));

  ASSERT_TRUE(f.runner.Run(kScriptArchiveTarvex).ok);
  EXPECT_EQ(f.dialogs, std::vector<std::string>{kArchiveSavedMessage});
  std::string zip = f.home / "Desktop/Tarvex-info.zip";
  EXPECT_EQ(CheckArchive(zip),
            "No errors detected in compressed data of " + zip +
                ".\nTarvex/ Tarvex/native.plist Tarvex/prefs.plist Tarvex/store/ Tarvex/store/records.json "
                "Tarvex/tarvex.log.txt\n'' '' 'http://proxy.lan:8080' 'ann'\n");
  std::string bytes = ReadAll(zip);
  for (const char* secret : {"TOKEN-abc123", "hunter2"}) EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
  EXPECT_EQ(bytes.find(f.home.path()), std::string::npos);  // no home path in the names

  // A second run replaces the archive whole: a file deleted since is gone.
  fs::remove(f.Tarvex("native.plist"));
  ASSERT_TRUE(f.runner.Run(kScriptArchiveTarvex).ok);
  EXPECT_EQ(Shell("python3 -c \"import zipfile,sys; print(len(zipfile.ZipFile(sys.argv[1]).namelist()))\" '" + zip + "'"),
            "5\n");
  int files = 0;
  for (const auto& entry : fs::directory_iterator(f.home / "Desktop")) files += entry.is_regular_file();
  EXPECT_EQ(files, 1);  // no temporary file left
}

TEST(PaneScripts, AFailedArchiveSaysSoAndKeepsTheOldOne) {
  RunnerFixture f;  // no ~/Library/Tarvex at all
  fs::create_directories(f.home / "Desktop");
  WriteAll(f.home / "Desktop/Tarvex-info.zip", "previous");
  ScriptResult result = f.runner.Run(kScriptArchiveTarvex);
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find(f.home / "Library/Tarvex"), std::string::npos) << result.error;
  EXPECT_EQ(f.dialogs, std::vector<std::string>{kArchiveFailedMessage});
  EXPECT_EQ(ReadAll(f.home / "Desktop/Tarvex-info.zip"), "previous");
}

TEST(PaneScripts, RedactionTable) {
  auto redacted = RedactedSettings(NewDict({{"authtoken", "t"}, {"AuthToken2", "t"}, {"proxyPASSWORD", "p"},
                                            {"clientSecret", 5}, {"httpProxy", "user@h:1"},
                                            {"httpsProxy", "h:2"}, {"username", "ann"}, {"profile", "Work"}}));
  EXPECT_EQ(*redacted, mac::Dict({{"authtoken", ""}, {"AuthToken2", ""}, {"proxyPASSWORD", ""},
                                  {"clientSecret", ""}, {"httpProxy", "h:1"}, {"httpsProxy", "h:2"},
                                  {"username", "ann"}, {"profile", "Work"}}));
  for (auto [in, out] : std::vector<std::pair<const char*, const char*>>{
           {"http://a:b@h:1/p@x", "http://h:1/p@x"}, {"a:b@c@h", "h"}, {"h:8080", "h:8080"}, {"", ""}})
    EXPECT_EQ(WithoutCredentials(in), out) << in;
}

TEST(PaneScripts, TheStandInActsAsAWellBehavedAgent) {
  FakeScriptRunner fake;
  EXPECT_EQ(fake.Run(kScriptIsRunning).result.stringValue(), "false");
  EXPECT_TRUE(fake.Run(kScriptStart).ok);
  EXPECT_EQ(fake.Run(kScriptIsRunning).result.stringValue(), "true");
  fake.refusesToQuit = true;
  EXPECT_FALSE(fake.Run(kScriptStop).ok);
  EXPECT_TRUE(fake.running);
  EXPECT_TRUE(fake.Run(kScriptForceQuit).ok);
  EXPECT_FALSE(fake.running);
  EXPECT_FALSE(fake.Run("display dialog \"hi\"").ok);
  fake.Queue(kScriptPath, ScriptResult{false, {}, "gone"});
  EXPECT_FALSE(fake.Run(kScriptPath).ok);
  EXPECT_TRUE(fake.Run(kScriptPath).ok);
  EXPECT_EQ(fake.Count(kScriptPath), 2);
  EXPECT_EQ(fake.texts.size(), 8u);
}

}  // namespace
}  // namespace tarvex::pane
