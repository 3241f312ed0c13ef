// What a hostile update server can make the updater hold: an endless or
// inflating manifest, an endless archive, a server that trickles. Each ends
// the check as a failure (`busy` clears), stages nothing and leaves no
// download behind.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/apps/updater/UpdaterWorld.h"
#include "tests/support/GzipBody.h"

using namespace updater_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

void serveEndless(testing_support::LoopbackServer& server, const std::string& path) {
  server.handle(path, [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
      static const std::string block(64 * 1024, '{');
      return sink.write(block.data(), block.size());
    });
  });
}

void serveTrickle(testing_support::LoopbackServer& server, const std::string& path) {
  server.handle(path, [](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(1000000, "application/octet-stream", [](size_t, size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(100ms);
      return sink.write(" ", 1);
    });
  });
}

// A file manager that reports a fixed free space.
class FixedCapacityFileManager : public WritabilityFileManager {
 public:
  using WritabilityFileManager::WritabilityFileManager;
  std::optional<uint64_t> availableCapacity(const std::string&) override { return capacity; }
  std::optional<uint64_t> capacity;
};

// Points downloads into a folder of the test's own.
struct ScopedTmpdir {
  explicit ScopedTmpdir(const fs::path& folder) {
    if (const char* old = std::getenv("TMPDIR")) previous = old;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~ScopedTmpdir() {
    if (previous) {
      ::setenv("TMPDIR", previous->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  std::optional<std::string> previous;
};

struct LimitedCheck {
  LimitedCheck() : tmpdir(temporary.path()) {
    UpdaterWorld::writeScript(world.root / "ditto", "touch '" + (world.root / "ditto-ran").string() + "'; exit 1");
  }
  // Runs one check with the given limits to its end; false when `busy`
  // never cleared.
  bool run(TolvarinMacUpdater::TransferLimits limits, std::shared_ptr<platform::FileManager> fileManager = nullptr) {
    auto environment = world.environment();
    environment.dittoPath = (world.root / "ditto").string();
    environment.limits = limits;
    if (fileManager) environment.fileManager = fileManager;
    auto updater = world.make(std::move(environment));
    updater->check();
    return world.queue->pumpUntil([&] { return !updater->busy(); }, kPatience);
  }
  void offer(const std::string& archivePath) {
    world.server->serve(kManifestPath,
                        "{\"build\": 43, \"url\": \"" + world.server->url(archivePath) + "\", \"sha256\": \"x\"}", 200,
                        "application/json");
  }
  bool reachedStaging() const { return fs::exists(world.root / "ditto-ran"); }
  bool noDownloadsLeft() const {
    for (const auto& entry : fs::directory_iterator(temporary.path())) {
      if (entry.path().filename().string().starts_with("tolvarin-download-")) return false;
    }
    return true;
  }

  testing_support::TempDir temporary;
  ScopedTmpdir tmpdir;
  UpdaterWorld world;
};

}  // namespace

// An endless manifest body, or a small gzip body that inflates to 1 GiB,
// ends the check without taking the memory: the manifest is held only up to
// its maximum.
TEST(UpdaterLimits, EndlessOrInflatingManifestsEndTheCheck) {
  LimitedCheck check;
  serveEndless(*check.world.server, kManifestPath);
  EXPECT_TRUE(check.run({}));

  const std::string bomb = testing_support::gzipOfRepeated(' ', size_t{1} << 30);
  check.world.server->handle(kManifestPath, [bomb](const httplib::Request&, httplib::Response& response) {
    response.set_header("Content-Encoding", "gzip");
    response.set_content(bomb, "application/json");
  });
  EXPECT_TRUE(check.run({}));
  EXPECT_EQ(check.world.server->requestCount(kManifestPath), 2);
  EXPECT_FALSE(check.reachedStaging());
}

// A manifest server that sends a byte now and then keeps no check going for
// ever: the check's overall limit ends it.
TEST(UpdaterLimits, ATricklingManifestEndsAtTheCheckLimit) {
  LimitedCheck check;
  serveTrickle(*check.world.server, kManifestPath);
  TolvarinMacUpdater::TransferLimits limits;
  limits.manifestSeconds = 1;
  EXPECT_TRUE(check.run(limits));
}

// An endless archive ends at the maximum; a crawling one at the low-speed
// limit. Nothing is staged and no download is left in the temporary folder.
TEST(UpdaterLimits, EndlessOrCrawlingArchivesEndTheCheck) {
  LimitedCheck check;
  serveEndless(*check.world.server, "/endless.zip");
  serveTrickle(*check.world.server, "/crawling.zip");
  TolvarinMacUpdater::TransferLimits limits;
  limits.archiveBytes = 4 << 20;
  limits.archiveLowSpeed = 1000;
  limits.archiveLowSpeedSeconds = 1;
  for (const char* path : {"/endless.zip", "/crawling.zip"}) {
    SCOPED_TRACE(path);
    check.offer(path);
    EXPECT_TRUE(check.run(limits));
    EXPECT_EQ(check.world.server->requestCount(path), 1);
    EXPECT_FALSE(check.reachedStaging());
    EXPECT_TRUE(check.noDownloadsLeft());
  }
}

// The archive never grows past the free space of the caches file system less
// the margin; without that much room no download starts at all.
TEST(UpdaterLimits, TheArchiveStaysWithinTheFreeSpaceLessTheMargin) {
  LimitedCheck check;
  const std::string caches = check.world.caches.string();
  auto files =
      std::make_shared<FixedCapacityFileManager>([caches](const std::string& name) -> std::optional<std::string> {
        if (name == "XDG_CACHE_HOME") return caches;
        return std::nullopt;
      });
  serveEndless(*check.world.server, "/endless.zip");
  check.offer("/endless.zip");
  TolvarinMacUpdater::TransferLimits limits;
  limits.freeSpaceMargin = 100 << 20;

  files->capacity = (100 << 20) + (1 << 20);  // room for 1 MiB
  EXPECT_TRUE(check.run(limits, files));
  EXPECT_EQ(check.world.server->requestCount("/endless.zip"), 1);
  EXPECT_TRUE(check.noDownloadsLeft());

  files->capacity = 100 << 20;  // no room beyond the margin
  EXPECT_TRUE(check.run(limits, files));
  EXPECT_EQ(check.world.server->requestCount("/endless.zip"), 1) << "no download starts";
  EXPECT_EQ(check.world.server->requestCount(kManifestPath), 2);
  EXPECT_FALSE(check.reachedStaging());
}
