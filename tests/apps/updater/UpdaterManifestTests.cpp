// The manifest and download completions against a real HTTPS server on
// 127.0.0.1: which manifests start a download, which archives reach the
// staging step, and that `busy` is clear after every path.

#include <gtest/gtest.h>

#include "platform/crypto/Sha256.h"
#include "tests/apps/updater/UpdaterWorld.h"

using testing_support::writeFile;
using namespace updater_test;

namespace {

// Every run serves these same bytes, so a manifest whose digest is "@SHA" always matches the
// archive it names.
const std::string kArchive = "the archive's bytes";

// Hashes the archive bytes and renders the digest as hex; the digest tests compare against this
// text directly and in capitals.
std::string archiveDigest() { return platform::Sha256::hex(platform::Sha256::hash(kArchive)); }

std::string upper(std::string text) {
  // Passing each byte through unsigned char keeps bytes above 127 from reaching toupper as
  // negative values, which it does not accept.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Manifest checks against one loopback server; the staging step's ditto is a
// recording script, so a test sees whether an archive reached it. Each run
// serves its archive under a path of its own, so runs can share the server.
struct Check {
  // The ditto script only leaves a ditto-ran marker and then exits 1. A test can see that an
  // archive reached staging, yet staging never completes, so no staging folder should remain.
  explicit Check(std::string runningVersion = "42") : world(versionString(runningVersion)) {
    UpdaterWorld::writeScript(world.root / "ditto", "touch '" + (world.root / "ditto-ran").string() + "'; exit 1");
  }

  // Serves the manifest (with "@URL" standing for this run's archive URL),
  // runs one check to its end, and answers the manifest text served.
  std::string run(const std::string& manifestTemplate, int status = 200) {
    // The count names this run's archive and is checked against the server's total manifest
    // requests. Every check on this world must therefore go through run for that count to keep
    // matching.
    ++runs;
    // Clears the previous run's marker so reachedStaging reports on this run alone.
    std::filesystem::remove(world.root / "ditto-ran");
    // The third run, for example, serves "/Tolvarin-3.zip", so downloads() counts only requests
    // made by this run.
    archivePath = "/Tolvarin-" + std::to_string(runs) + ".zip";
    world.server->serve(archivePath, kArchive);
    const std::string manifest = fill(manifestTemplate, url(archivePath));
    // Serving the manifest path again gives this run's text to the next request.
    world.server->serve(kManifestPath, manifest, status, "application/json");
    auto environment = world.environment();
    environment.dittoPath = (world.root / "ditto").string();
    auto updater = world.make(std::move(environment));
    updater->check();
    // busy must already be set when check returns, before the queue is pumped at all.
    EXPECT_TRUE(updater->busy());
    EXPECT_TRUE(world.queue->pumpUntil([&] { return !updater->busy(); }, kPatience));
    EXPECT_FALSE(updater->busy());
    // Totals accumulate on the shared server, so one manifest fetch per run gives a count equal to
    // runs.
    EXPECT_EQ(world.server->requestCount(kManifestPath), runs);
    return manifest;
  }
  // Counts requests to the current run's archive path, so a later run hides an earlier run's
  // download.
  int downloads() const { return world.server->requestCount(archivePath); }
  bool reachedStaging() const { return std::filesystem::exists(world.root / "ditto-ran"); }
  std::string url(const std::string& path) const { return world.server->url(path); }

  // Replaces every "@URL", "@UPURL" (the URL with its scheme in capitals)
  // and "@SHA" (the archive's digest) in a template.
  static std::string fill(std::string text, const std::string& url) {
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"@URL", url},
                                     {"@UPURL", url.size() >= 5 ? "HTTPS" + url.substr(5) : url},
                                     {"@SHA", archiveDigest()}}) {
      // The search resumes after the inserted value, so a value that itself contains the key is
      // not expanded again.
      for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
        // The keys are replaced in list order, "@URL" first; "@UPURL" has no "@URL" inside it, so
        // it survives that pass.
        text.replace(at, key.size(), value);
      }
    }
    return text;
  }

  UpdaterWorld world;
  int runs = 0;
  std::string archivePath;
};

std::string manifest(const std::string& build, const std::string& url, const std::string& sha256) {
  // The build is inserted without quotes, so a test can pass any JSON value (such as "43.5",
  // "null" or "[43]"). The url and sha256 are always quoted strings.
  return "{\"build\": " + build + ", \"url\": \"" + url + "\", \"sha256\": \"" + sha256 + "\"}";
}

// Offers build 43 against the default running build 42, with the served archive and its true
// digest: a valid offer.
const std::string kOffer = manifest("43", "@URL", "@SHA");

TEST(UpdaterManifest, StatusesOtherThan200EndTheCheck) {
  Check check;
  // 201 and 204 are successes too, yet only 200 is accepted. The final 200 run shows that the
  // offer itself was never the reason for the refusals.
  for (int status : {304, 404, 500, 201, 204}) {
    check.run(kOffer, status);
    EXPECT_EQ(check.downloads(), 0) << status;
  }
  check.run(kOffer, 200);
  EXPECT_EQ(check.downloads(), 1);
}

TEST(UpdaterManifest, ManifestsThatOfferNothingEndTheCheck) {
  // The refusals cover bodies that are not a JSON object, and builds that are quoted, fractional,
  // non-numeric, not above 42 or outside the signed 64-bit range. They also cover URLs that are
  // not absolute https, including a capitalised scheme, and missing or mistyped keys.
  const std::string refused[] = {
      "not json",
      "",
      "[1, 2, 3]",
      "{}",
      "43",
      "\"@URL\"",
      "{\"build\": \"43\", \"url\": \"@URL\", \"sha256\": \"@SHA\"}",
      manifest("43.5", "@URL", "@SHA"),
      manifest("true", "@URL", "@SHA"),
      manifest("null", "@URL", "@SHA"),
      manifest("[43]", "@URL", "@SHA"),
      manifest("{}", "@URL", "@SHA"),
      manifest("42", "@URL", "@SHA"),  // equal to the running build
      manifest("41", "@URL", "@SHA"),
      manifest("-43", "@URL", "@SHA"),
      manifest("18446744073709551615", "@URL", "@SHA"),
      manifest("9223372036854775808", "@URL", "@SHA"),
      manifest("1e300", "@URL", "@SHA"),
      manifest("43", "http://127.0.0.1/Tolvarin.zip", "@SHA"),
      manifest("43", "@UPURL", "@SHA"),
      manifest("43", "/Tolvarin.zip", "@SHA"),
      manifest("43", "Tolvarin.zip", "@SHA"),
      manifest("43", "not a url at all", "@SHA"),
      manifest("43", "ftp://127.0.0.1/Tolvarin.zip", "@SHA"),
      manifest("43", "", "@SHA"),
      "{\"build\": 43, \"url\": 7, \"sha256\": \"@SHA\"}",
      "{\"build\": 43, \"url\": null, \"sha256\": \"@SHA\"}",
      "{\"build\": 43, \"sha256\": \"@SHA\"}",
      "{\"url\": \"@URL\", \"sha256\": \"@SHA\"}",
      "{\"build\": 43, \"url\": \"@URL\"}",
      "{\"build\": 43, \"url\": \"@URL\", \"sha256\": 1}",
      "{\"build\": 43, \"url\": \"@URL\", \"sha256\": [\"@SHA\"]}",
      "{\"build\": 43, \"url\": \"@URL\", \"sha256\": \"@SHA\"",  // cut short
  };
  Check check;
  for (const auto& body : refused) {
    const std::string text = check.run(body);
    EXPECT_EQ(check.downloads(), 0) << text;
    EXPECT_FALSE(check.reachedStaging()) << text;
  }
}

TEST(UpdaterManifest, AWholeNumberGreaterThanTheRunningBuildStartsTheDownload) {
  Check check;
  // "43.0" and "4.3e1" are whole numbers written as JSON floats. 9223372036854775807 is the
  // largest signed 64-bit value; one more is refused above.
  for (const std::string build : {"43", "43.0", "4.3e1", "9223372036854775807"}) {
    check.run(manifest(build, "@URL", "@SHA"));
    EXPECT_EQ(check.downloads(), 1) << build;
    EXPECT_TRUE(check.reachedStaging()) << build;
  }
  // A running build that is not a number counts as 0: build 1 is newer.
  Check unnumbered("1.0");
  unnumbered.run(manifest("1", "@URL", "@SHA"));
  EXPECT_EQ(unnumbered.downloads(), 1);
}

TEST(UpdaterManifest, ExtraKeysAndKeyOrderDoNotMatter) {
  Check check;
  // The unknown "notes" key, with its nested array and object, is skipped; the other keys come in
  // reverse order.
  check.run("{\"notes\": [1, {\"a\": null}], \"sha256\": \"@SHA\", \"url\": \"@URL\", \"build\": 43}");
  EXPECT_TRUE(check.reachedStaging());
}

TEST(UpdaterManifest, TheDigestIsComparedAsLowerCaseText) {
  struct Case {
    std::string sha256;
    bool matches;
  } cases[] = {
      {archiveDigest(), true},
      {upper(archiveDigest()), true},
      {" " + archiveDigest() + " ", false},
      {"sha256:" + archiveDigest(), false},
      {archiveDigest() + "\\n", false},
      {archiveDigest().substr(0, 63), false},
      {"", false},
      {std::string(64, '0'), false},
  };
  Check check;
  for (const auto& c : cases) {
    check.run(manifest("43", "@URL", c.sha256));
    // The archive is fetched even when the digest cannot match, so the comparison happens after
    // the download.
    EXPECT_EQ(check.downloads(), 1) << c.sha256;
    EXPECT_EQ(check.reachedStaging(), c.matches) << c.sha256;
    // A mismatch stops before ditto; a match reaches ditto, which fails. Either way no staging
    // folder is left.
    EXPECT_FALSE(std::filesystem::exists(check.world.stagingFolder)) << c.sha256;
  }
}

TEST(UpdaterManifest, AFailedDownloadStagesNothing) {
  Check check;
  // Nothing is served at this path; the single request shows the failure is not retried.
  check.run(manifest("43", check.url("/missing.zip"), "@SHA"));
  EXPECT_EQ(check.world.server->requestCount("/missing.zip"), 1);
  EXPECT_FALSE(check.reachedStaging());
  EXPECT_FALSE(std::filesystem::exists(check.world.stagingFolder));

  // A 500 response still carries the real archive bytes, and they must not be staged.
  check.world.server->serve("/gone.zip", kArchive, 500);
  check.run(manifest("43", check.url("/gone.zip"), "@SHA"));
  EXPECT_EQ(check.world.server->requestCount("/gone.zip"), 1);
  EXPECT_FALSE(check.reachedStaging());
}

TEST(UpdaterManifest, AnyHttpsHostIsDownloaded) {
  Check check;
  // "localhost" is another host name for the same loopback server.
  std::string url = check.url("/Tolvarin.zip");
  url.replace(url.find("127.0.0.1"), 9, "localhost");
  check.world.server->serve("/Tolvarin.zip", kArchive);
  check.run(manifest("43", url, "@SHA"));
  EXPECT_EQ(check.world.server->requestCount("/Tolvarin.zip"), 1);
  EXPECT_TRUE(check.reachedStaging());
}

TEST(UpdaterManifest, RedirectsAreFollowedOnlyToHttps) {
  testing_support::LoopbackServer plain;
  plain.serve("/Tolvarin.zip", kArchive);
  // The plain server holds a manifest that would itself be a valid offer, so any request reaching
  // it would show up in its totals.
  plain.serve(kManifestPath, Check::fill(kOffer, plain.url("/Tolvarin.zip")));

  Check check;
  check.world.server->serve("/Tolvarin.zip", kArchive);
  // A redirect to the same server's https URL is followed through to staging.
  check.world.server->redirect("/to-https.zip", check.url("/Tolvarin.zip"));
  check.run(manifest("43", check.url("/to-https.zip"), "@SHA"));
  EXPECT_TRUE(check.reachedStaging());

  check.world.server->redirect("/to-http.zip", plain.url("/Tolvarin.zip"));
  check.run(manifest("43", check.url("/to-http.zip"), "@SHA"));
  EXPECT_EQ(check.world.server->requestCount("/to-http.zip"), 1);
  EXPECT_FALSE(check.reachedStaging());

  // The manifest itself cannot be redirected to http either.
  check.world.server->redirect("/feed.json", plain.url(kManifestPath));
  auto environment = check.world.environment();
  environment.feed = check.url("/feed.json");
  auto updater = check.world.make(std::move(environment));
  updater->check();
  EXPECT_TRUE(check.world.queue->pumpUntil([&] { return !updater->busy(); }, kPatience));
  EXPECT_EQ(check.world.server->requestCount("/feed.json"), 1);
  // No request from any run, for the archive or the manifest, reached the plain server.
  EXPECT_EQ(plain.totalRequests(), 0);
}

TEST(UpdaterManifest, BusyStaysSetUntilTheDownloadCompletionHasFinished) {
  Check check;
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  check.world.server->handle("/slow.zip", [&](const httplib::Request&, httplib::Response& response) {
    std::unique_lock lock(mutex);
    // The handler blocks until release is set, keeping the download open while busy is observed.
    released.wait(lock, [&] { return release; });
    response.set_content(kArchive, "application/zip");
  });
  // The template's "@SHA" is filled in; the URL is already concrete, so the empty URL argument is
  // never used.
  check.world.server->serve(kManifestPath, Check::fill(manifest("43", check.url("/slow.zip"), "@SHA"), ""));
  auto updater = check.world.make();
  updater->check();
  EXPECT_TRUE(
      check.world.queue->pumpUntil([&] { return check.world.server->requestCount("/slow.zip") == 1; }, kPatience));
  EXPECT_TRUE(updater->busy());
  // Because busy is still set, this call fetches no second manifest; the count of 1 below bears
  // that out.
  updater->check();  // a timer tick meanwhile starts nothing
  {
    std::lock_guard lock(mutex);
    // Setting release under the mutex before notifying means the waiting handler cannot miss the
    // wakeup.
    release = true;
  }
  released.notify_all();
  EXPECT_TRUE(check.world.queue->pumpUntil([&] { return !updater->busy(); }, kPatience));
  EXPECT_EQ(check.world.server->requestCount(kManifestPath), 1);
}

// A server that stops sending, whether in the manifest or in the archive,
// ends the check: nothing is staged and `busy` is clear again.
TEST(UpdaterManifest, AStalledServerEndsTheCheck) {
  // Each case builds a fresh world so the request counts and the staging folder start empty.
  for (bool stallArchive : {false, true}) {
    SCOPED_TRACE(stallArchive ? "archive" : "manifest");
    Check check;
    if (stallArchive) {
      check.world.server->serve(kManifestPath, Check::fill(manifest("43", "@URL", "@SHA"), check.url("/stalled.zip")),
                                200, "application/json");
      check.world.server->stall("/stalled.zip", "PK");
    } else {
      check.world.server->stall(kManifestPath);
    }
    auto configuration = TolvarinMacUpdater::sessionConfiguration();
    // Checks the default request timeout before the test shortens it.
    EXPECT_EQ(configuration.timeoutIntervalForRequest, 60.0);
    // The 60 s default, shortened for the test; long enough that the manifest
    // and the archive's TLS handshake still arrive on a loaded machine.
    configuration.timeoutIntervalForRequest = 2.0;
    // The replacement session is given the test CA file so it still trusts the loopback server's
    // certificate.
    configuration.additionalCAFile = check.world.certificates.caFile().string();
    auto environment = check.world.environment();
    environment.session = std::make_shared<platform::URLSession>(configuration);
    environment.dittoPath = (check.world.root / "ditto").string();
    auto updater = check.world.make(std::move(environment));
    updater->check();
    EXPECT_TRUE(check.world.queue->pumpUntil([&] { return !updater->busy(); }, kPatience));
    // The archive is only requested when the manifest arrived, that is, in the archive case.
    EXPECT_EQ(check.world.server->requestCount("/stalled.zip"), stallArchive ? 1 : 0);
    EXPECT_FALSE(check.reachedStaging());
    EXPECT_FALSE(std::filesystem::exists(check.world.stagingFolder));
  }
}

TEST(UpdaterManifest, DigestOfAFileIsTheSha256OfAllItsBytes) {
  testing_support::TempDir dir;
  writeFile(dir / "empty", "");
  writeFile(dir / "abc", "abc");
  // The expected digests are the standard SHA-256 values of empty input and of "abc".
  EXPECT_EQ(TolvarinMacUpdater::sha256OfFile(dir / "empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(TolvarinMacUpdater::sha256OfFile(dir / "abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A missing path and a directory both give no digest rather than an empty one.
  EXPECT_EQ(TolvarinMacUpdater::sha256OfFile(dir / "missing"), std::nullopt);
  EXPECT_EQ(TolvarinMacUpdater::sha256OfFile(dir.path()), std::nullopt);
}

}  // namespace
