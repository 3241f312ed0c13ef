// The updater's pure rules: build numbers, digest text, shell quoting, the
// swap script's text, spawning, and the staged bundle's version text.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

#include "apps/mobile/ios/Tolvarin/TolvarinMacUpdater.h"
#include "tests/support/TempDir.h"

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

// One case of parseBuildNumber: the text and its expected value, where nullopt means refused.
struct BuildCase {
  std::string text;
  std::optional<int64_t> value;
};

// parseBuildNumber takes one optional sign and ASCII digits, leading zeros allowed. It trims
// nothing, so any whitespace refuses the text. It refuses 42.0, unlike the manifest's 43.0. The
// range is exactly int64: one past either end is refused. std::string("1\0", 2) keeps the NUL,
// which the const char* constructor would drop.
TEST(UpdaterBuildNumber, ReadsOnlySignedDecimalTextWithinRange) {
  const BuildCase cases[] = {
      {"12", 12},
      {"+12", 12},
      {"0012", 12},
      {"-12", -12},
      {"-0", 0},
      {"0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"12\n", std::nullopt},
      {" 12 ", std::nullopt},
      {" 12", std::nullopt},
      {"12a", std::nullopt},
      {"1.2", std::nullopt},
      {"42.0", std::nullopt},
      {"0x0C", std::nullopt},
      {"1 2", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"++1", std::nullopt},
      {"", std::nullopt},
      {std::string("1\0", 2), std::nullopt},
      {"\xd9\xa1\xd9\xa2", std::nullopt},  // Arabic-Indic digits are not ASCII digits
  };
  for (const auto& c : cases) {
    // The quotes around the text make the whitespace cases visible in a failure.
    EXPECT_EQ(TolvarinMacUpdater::parseBuildNumber(c.text), c.value) << "text: \"" << c.text << "\"";
  }
}

// Trimming removes multi-byte UTF-8 spaces and line breaks as well as ASCII ones, from both ends
// only. An interior space stays, and text that is all whitespace becomes empty.
TEST(UpdaterBuildNumber, TrimsUnicodeWhitespaceAndNewlinesFromBothEnds) {
  struct TrimCase {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {"12", "12"},
      {"12\n", "12"},
      {" 12 ", "12"},
      {"\t\r\n12\r\n", "12"},
      {"\xc2\xa0"
       "12\xe2\x80\xa8",
       "12"},  // no-break space, line separator
      {"\xe3\x80\x80"
       "12\xc2\x85",
       "12"},  // ideographic space, next line
      {"1 2", "1 2"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TolvarinMacUpdater::trimWhitespaceAndNewlines(c.text), c.trimmed) << "text: \"" << c.text << "\"";
  }
}

TEST(UpdaterDigest, DigestTextIsLowerCaseHexInByteOrder) {
  unsigned char digest[32];
  // Byte i is i * 8 + 7: i = 0 gives 07, i = 1 gives 0f, i = 31 gives 255 = ff. The letters check
  // that the hex is lower case, and the rising sequence checks byte order.
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<unsigned char>(i * 8 + 7);
  const std::string text = TolvarinMacUpdater::digestText(digest, sizeof digest);
  EXPECT_EQ(text, "070f171f272f373f474f575f676f777f878f979fa7afb7bfc7cfd7dfe7eff7ff");
  // Two characters per byte with no separators: 32 bytes give 64 characters.
  EXPECT_EQ(text.size(), 64u);
}

// Runs a script with /bin/sh and answers its standard output.
std::string shellOutput(const std::string& script, const TempDir& dir) {
  // Output goes through a file in the test's folder. The redirect quotes that path with single
  // quotes, so it must contain none.
  const auto out = dir / "out";
  // Waiting, spawn answers the shell's exit status, which the test expects to be 0.
  const int rc = TolvarinMacUpdater::spawn("/bin/sh", {"-c", script + " > '" + out.string() + "'"}, true);
  EXPECT_EQ(rc, 0) << script;
  return readFile(out);
}

TEST(UpdaterSwapScript, QuotedPathsAreOneShellWordEach) {
  TempDir dir;
  const std::string hostile[] = {
      "/Applications/Tolvarin.app",
      "/Users/o'brien/Apps/Tolvarin.app",
      "/tmp/with space/and  two/Tolvarin.app",
      "/tmp/$HOME/$(touch pwned)/`id`/Tolvarin.app",
      "/tmp/back\\slash\\n/\"double\"/Tolvarin.app",
      "/tmp/new\nline/Tolvarin.app",
      "/tmp/'''/*/?/Tolvarin.app",
  };
  for (const auto& path : hostile) {
    // printf prints each argument on its own line, so a path that split into
    // several words would come out as several lines.
    const auto quoted = TolvarinMacUpdater::shellQuote(path);
    // The expected output is the path with exactly one "|". A split would add more, expanding
    // $HOME, $(...) or backquotes would change the text, and * or ? could match files. The cd
    // makes the test folder the working folder, so a command substitution that ran would create
    // "pwned" there.
    EXPECT_EQ(shellOutput("cd '" + dir.str() + "' && printf '%s|' " + quoted, dir), path + "|") << quoted;
  }
  // The exact form: the whole text in single quotes, each ' written as '\'' (close, escaped quote,
  // reopen).
  EXPECT_EQ(TolvarinMacUpdater::shellQuote("a'b"), "'a'\\''b'");
  // No "pwned" file, so $(touch pwned) never ran in any of the quoted paths.
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

// The lock file sits beside the staging folder rather than in it, so the script's rm -rf of the
// staging folder leaves the file it holds the lock on in place.
const char* kApp = "/opt/Tolvarin.app";
const char* kStaging = "/home/u/.cache/com.tolvarin.mac/update";
const char* kStaged = "/home/u/.cache/com.tolvarin.mac/update/Tolvarin.app";
const char* kLock = "/home/u/.cache/com.tolvarin.mac/update.lock";
const char* kExchange = "/opt/Tolvarin.app/Contents/Helpers/exchange";
const char* kOpen = "/opt/Tolvarin.app/Contents/Helpers/open";

// The script waits for the process, then under the update lock swaps a
// complete staging in (moved or copied beside the application, exchanged in
// one step, two renames only where the file system cannot exchange) and
// removes the staging folder; with relaunch it opens the application last.
TEST(UpdaterSwapScript, ExactTextWithoutRelaunch) {
  // fd 9 is opened on the lock in append mode, so the file is created without being truncated.
  // flock -n makes a second script fail at once instead of swapping after the first. Leftover .old
  // and .update-* folders are removed only if they are real folders the user owns, not links. The
  // temporary folder is made beside the application, so the same-device test picks mv, or else cp
  // -RPp followed by a flush. Exit status 3 from the exchange helper takes the two-rename path,
  // which moves the old bundle back if the new one failed to land.
  EXPECT_EQ(TolvarinMacUpdater::swapScript(4242, kApp, kStaged, kStaging, kLock, kExchange, kOpen, false),
            "while kill -0 4242 2>/dev/null; do sleep 0.2; done; "
            "{ if flock -n 9; then "
            "rm -rf '/opt/Tolvarin.app.old'; "
            "for d in '/opt/Tolvarin.app.update-'*; do [ -d \"$d\" ] && [ ! -L \"$d\" ] && [ -O \"$d\" ] && "
            "rm -rf \"$d\"; done; "
            "if [ -d '/home/u/.cache/com.tolvarin.mac/update/Tolvarin.app' ] && "
            "[ -f '/home/u/.cache/com.tolvarin.mac/update/build' ]; then "
            "t=$(mktemp -d '/opt/Tolvarin.app.update-XXXXXXXX') && "
            "{ if [ \"$(stat -c %d '/home/u/.cache/com.tolvarin.mac/update/Tolvarin.app')\" = "
            "\"$(stat -c %d \"$t\")\" ]; then "
            "mv '/home/u/.cache/com.tolvarin.mac/update/Tolvarin.app' \"$t/Tolvarin.app\"; "
            "else cp -RPp '/home/u/.cache/com.tolvarin.mac/update/Tolvarin.app' \"$t/Tolvarin.app\" && "
            "'/opt/Tolvarin.app/Contents/Helpers/exchange' --flush-tree \"$t/Tolvarin.app\"; fi; } && "
            "{ '/opt/Tolvarin.app/Contents/Helpers/exchange' \"$t/Tolvarin.app\" '/opt/Tolvarin.app'; "
            "[ $? -ne 3 ] || { mv '/opt/Tolvarin.app' \"$t/old\" && "
            "{ mv \"$t/Tolvarin.app\" '/opt/Tolvarin.app' || "
            "{ [ -d '/opt/Tolvarin.app' ] || mv \"$t/old\" '/opt/Tolvarin.app'; false; }; } && "
            "'/opt/Tolvarin.app/Contents/Helpers/exchange' --flush '/opt'; }; }; "
            "[ -z \"$t\" ] || rm -rf \"$t\"; fi; "
            "rm -f '/home/u/.cache/com.tolvarin.mac/update/build'; rm -rf '/home/u/.cache/com.tolvarin.mac/update'; "
            "fi; } 9>>'/home/u/.cache/com.tolvarin.mac/update.lock'; ");
}

TEST(UpdaterSwapScript, ExactTextWithRelaunchEndsWithTheQuotedOpenerAndApplication) {
  // With relaunch, a script that loses the lock waits up to 60 s for the holder with flock -w. The
  // opener sits outside the lock block, so it runs last on every path. The build file is removed
  // before the staging folder, so an interrupted removal leaves no build marker, and a later
  // script's test for one fails.
  EXPECT_EQ(TolvarinMacUpdater::swapScript(4242, kApp, kStaged, kStaging, kLock, kExchange, kOpen, true),
            "while kill -0 4242 2>/dev/null; do sleep 0.2; done; "
            "{ if flock -n 9; then "
            "rm -rf '/opt/Tolvarin.app.old'; "
            "for d in '/opt/Tolvarin.app.update-'*; do [ -d \"$d\" ] && [ ! -L \"$d\" ] && [ -O \"$d\" ] && "
            "rm -rf \"$d\"; done; "
            "if [ -d '/home/u/.cache/com.tolvarin.mac/update/Tolvarin.app' ] && "
            "[ -f '/home/u/.cache/com.tolvarin.mac/update/build' ]; then "
            "t=$(mktemp -d '/opt/Tolvarin.app.update-XXXXXXXX') && "
            "{ if [ \"$(stat -c %d '/home/u/.cache/com.tolvarin.mac/update/Tolvarin.app')\" = "
            "\"$(stat -c %d \"$t\")\" ]; then "
            "mv '/home/u/.cache/com.tolvarin.mac/update/Tolvarin.app' \"$t/Tolvarin.app\"; "
            "else cp -RPp '/home/u/.cache/com.tolvarin.mac/update/Tolvarin.app' \"$t/Tolvarin.app\" && "
            "'/opt/Tolvarin.app/Contents/Helpers/exchange' --flush-tree \"$t/Tolvarin.app\"; fi; } && "
            "{ '/opt/Tolvarin.app/Contents/Helpers/exchange' \"$t/Tolvarin.app\" '/opt/Tolvarin.app'; "
            "[ $? -ne 3 ] || { mv '/opt/Tolvarin.app' \"$t/old\" && "
            "{ mv \"$t/Tolvarin.app\" '/opt/Tolvarin.app' || "
            "{ [ -d '/opt/Tolvarin.app' ] || mv \"$t/old\" '/opt/Tolvarin.app'; false; }; } && "
            "'/opt/Tolvarin.app/Contents/Helpers/exchange' --flush '/opt'; }; }; "
            "[ -z \"$t\" ] || rm -rf \"$t\"; fi; "
            "rm -f '/home/u/.cache/com.tolvarin.mac/update/build'; rm -rf '/home/u/.cache/com.tolvarin.mac/update'; "
            "else flock -w 60 9; fi; } 9>>'/home/u/.cache/com.tolvarin.mac/update.lock'; "
            "'/opt/Tolvarin.app/Contents/Helpers/open' '/opt/Tolvarin.app'");
}

// Paths with a quote and a space are checked in three places: the exchange call, the mktemp
// template, and the lock redirect followed by the opener. The staged bundle is always moved in as
// "$t/Tolvarin.app", whatever its staged name.
TEST(UpdaterSwapScript, QuotesEveryPathOfTheScript) {
  const std::string script =
      TolvarinMacUpdater::swapScript(7, "/a'b/T.app", "/c d/T.app", "/c d", "/c d.lock",
                                     "/a'b/T.app/Contents/Helpers/exchange", "/a'b/T.app/Contents/Helpers/open", true);
  EXPECT_NE(script.find("'/a'\\''b/T.app/Contents/Helpers/exchange' \"$t/Tolvarin.app\" '/a'\\''b/T.app'"),
            std::string::npos)
      << script;
  EXPECT_NE(script.find("mktemp -d '/a'\\''b/T.app.update-XXXXXXXX'"), std::string::npos) << script;
  EXPECT_NE(script.find("9>>'/c d.lock'; '/a'\\''b/T.app/Contents/Helpers/open' '/a'\\''b/T.app'"), std::string::npos)
      << script;
}

// --- spawn ---

TEST(UpdaterSpawn, MissingProgramIsMinusOne) {
  // A program that cannot be started answers -1 whether or not spawn waits.
  EXPECT_EQ(TolvarinMacUpdater::spawn("/nonexistent/program", {}, true), -1);
  EXPECT_EQ(TolvarinMacUpdater::spawn("/nonexistent/program", {}, false), -1);
  // No PATH search: a bare name is a path relative to the working folder.
  EXPECT_EQ(TolvarinMacUpdater::spawn("sh", {"-c", "exit 0"}, true), -1);
}

// Exit statuses come back whole (0 to 255). A child killed by a signal, here the shell killing
// itself through $$, answers -1, which no exit status can be.
TEST(UpdaterSpawn, WaitingAnswersTheExitStatusOrMinusOneForASignal) {
  EXPECT_EQ(TolvarinMacUpdater::spawn("/bin/sh", {"-c", "exit 0"}, true), 0);
  EXPECT_EQ(TolvarinMacUpdater::spawn("/bin/sh", {"-c", "exit 3"}, true), 3);
  EXPECT_EQ(TolvarinMacUpdater::spawn("/bin/sh", {"-c", "exit 255"}, true), 255);
  EXPECT_EQ(TolvarinMacUpdater::spawn("/bin/sh", {"-c", "kill -9 $$"}, true), -1);
  EXPECT_EQ(TolvarinMacUpdater::spawn("/bin/sh", {"-c", "kill -TERM $$"}, true), -1);
}

// $0 is the output path, the first argument after the script, and "$@" holds the rest. The
// arguments pass through no shell parsing, so $HOME stays literal and the empty string still
// arrives, giving the final "||".
TEST(UpdaterSpawn, ArgumentsArriveUnchanged) {
  TempDir dir;
  const auto out = dir / "args";
  const std::vector<std::string> arguments = {
      "-c", "printf '%s|' \"$@\" > \"$0\"", out.string(), "a b", "-R=x \"y\"", "$HOME", ""};
  ASSERT_EQ(TolvarinMacUpdater::spawn("/bin/sh", arguments, true), 0);
  EXPECT_EQ(readFile(out), "a b|-R=x \"y\"|$HOME||");
}

// The application runs with SIGINT and SIGTERM blocked in every thread;
// what it spawns starts with nothing blocked, waiting or not.
TEST(UpdaterSpawn, ProgramsStartWithNoSignalBlocked) {
  TempDir dir;
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  // The test thread blocks the same two signals the application blocks, before spawning either
  // way.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
  // The shell reads its own mask with builtins only: dash blocks every
  // signal around each fork it makes, so a forked reader could see that.
  const std::string report =
      "while read -r key value; do [ \"$key\" = SigBlk: ] && printf '%s\\t%s\\n' \"$key\" \"$value\" > \"$0.tmp\"; "
      "done < /proc/$$/status; mv \"$0.tmp\" \"$0\"";
  // The report is written to $0.tmp and moved into place, so the file appears only when complete;
  // the poll below never reads half a line.
  const int waited = TolvarinMacUpdater::spawn("/bin/sh", {"-c", report, (dir / "waited").string()}, true);
  const int started = TolvarinMacUpdater::spawn("/bin/sh", {"-c", report, (dir / "detached").string()}, false);
  // The mask is restored before any ASSERT, so a failure cannot leave this thread with signals
  // blocked.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_EQ(waited, 0);
  ASSERT_EQ(started, 0);
  // The detached child is polled for up to 2000 × 5 ms = 10 s.
  for (int i = 0; i < 2000 && !std::filesystem::exists(dir / "detached"); ++i) usleep(5000);
  // Sixteen zero hex digits mean the 64-bit blocked mask is empty.
  EXPECT_EQ(readFile(dir / "waited"), "SigBlk:\t0000000000000000\n");
  EXPECT_EQ(readFile(dir / "detached"), "SigBlk:\t0000000000000000\n");
}

// The sixth field of /proc/<pid>/stat is the session id, after pid, command, state, parent and
// process group.
TEST(UpdaterSpawn, NotWaitingAnswersAtOnceAndStartsANewSession) {
  TempDir dir;
  const auto go = dir / "go";
  const auto done = dir / "done";
  // The child waits for the test to create "go", then writes its session id
  // and its own pid.
  const std::string script = "while [ ! -e '" + go.string() + "' ]; do sleep 0.01; done; " +
                             "awk '{print $6}' /proc/$$/stat > '" + done.string() + ".tmp'; echo $$ >> '" +
                             done.string() + ".tmp'; mv '" + done.string() + ".tmp' '" + done.string() + "'";
  // Not waiting, spawn answers 0 for a started child rather than its status.
  ASSERT_EQ(TolvarinMacUpdater::spawn("/bin/sh", {"-c", script}, false), 0);
  // The child cannot have finished, since it waits for "go", so spawn returned without waiting for
  // it.
  EXPECT_FALSE(std::filesystem::exists(done));
  writeFile(go, "");
  for (int i = 0; i < 2000 && !std::filesystem::exists(done); ++i) usleep(5000);
  const std::string ids = readFile(done);
  const auto newline = ids.find('\n');
  ASSERT_NE(newline, std::string::npos) << ids;
  const std::string session = ids.substr(0, newline);
  // The second line runs from after the first newline to the next one.
  const std::string pid = ids.substr(newline + 1, ids.find('\n', newline + 1) - newline - 1);
  // A session id equal to the pid means the child is a session leader.
  EXPECT_EQ(session, pid) << "the child leads a session of its own";
  EXPECT_NE(session, std::to_string(getsid(0)));
}

TEST(UpdaterSpawn, WaitStatusDecoding) {
  // Wait statuses use the Linux encoding: the exit code sits in bits 8–15, so 3 << 8 is exit 3.
  EXPECT_EQ(TolvarinMacUpdater::decodeWaitStatus(0), 0);
  EXPECT_EQ(TolvarinMacUpdater::decodeWaitStatus(3 << 8), 3);
  EXPECT_EQ(TolvarinMacUpdater::decodeWaitStatus(255 << 8), 255);
  // Nonzero low 7 bits mean death by a signal: 9 alone, or 15 with the core-dump flag 0x80, and
  // both give -1.
  EXPECT_EQ(TolvarinMacUpdater::decodeWaitStatus(9), -1);
  EXPECT_EQ(TolvarinMacUpdater::decodeWaitStatus(15 | 0x80), -1);
}

// --- staged version text ---

std::string infoPlist(const std::string& versionElement) {
  // A minimal XML plist whose root dict holds an identifier and the given element, so a case can
  // vary CFBundleVersion or leave it out.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>com.tolvarin.mac</string>" +
         versionElement + "</dict></plist>\n";
}

// The version must be a <string> whose text parseBuildNumber accepts: "+42" and "042" give 42. An
// <integer> or <real> holding 42 is refused, and so is " 42", since nothing is trimmed.
TEST(UpdaterStagedVersion, AcceptsOnlyAPlistStringHoldingABuildNumber) {
  struct VersionCase {
    std::string element;
    std::optional<int64_t> value;
  } cases[] = {
      {"<key>CFBundleVersion</key><string>42</string>", 42},
      {"<key>CFBundleVersion</key><string>+42</string>", 42},
      {"<key>CFBundleVersion</key><string>042</string>", 42},
      {"<key>CFBundleVersion</key><string></string>", std::nullopt},
      {"<key>CFBundleVersion</key><string>42.0</string>", std::nullopt},
      {"<key>CFBundleVersion</key><string> 42</string>", std::nullopt},
      {"<key>CFBundleVersion</key><string>-</string>", std::nullopt},
      {"<key>CFBundleVersion</key><integer>42</integer>", std::nullopt},
      {"<key>CFBundleVersion</key><real>42</real>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case gets its own folder, so one case's bundle never meets another's.
    TempDir dir;
    writeFile(dir / "Tolvarin.app/Contents/Info.plist", infoPlist(c.element));
    EXPECT_EQ(TolvarinMacUpdater::stagedVersion(dir / "Tolvarin.app"), c.value) << c.element;
  }
}

// A missing file, text that is not a plist, a plist with an array root and an empty file all give
// nullopt.
TEST(UpdaterStagedVersion, UnreadableOrNonDictionaryPlistIsRefused) {
  TempDir dir;
  EXPECT_EQ(TolvarinMacUpdater::stagedVersion(dir / "Missing.app"), std::nullopt);
  writeFile(dir / "Garbage.app/Contents/Info.plist", "not a plist at all <<<");
  EXPECT_EQ(TolvarinMacUpdater::stagedVersion(dir / "Garbage.app"), std::nullopt);
  writeFile(dir / "Array.app/Contents/Info.plist",
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>42</string></array></plist>");
  EXPECT_EQ(TolvarinMacUpdater::stagedVersion(dir / "Array.app"), std::nullopt);
  writeFile(dir / "Empty.app/Contents/Info.plist", "");
  EXPECT_EQ(TolvarinMacUpdater::stagedVersion(dir / "Empty.app"), std::nullopt);
}

}  // namespace
