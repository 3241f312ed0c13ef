#pragma once

// A headless application with one window whose root view controller is the
// current view controller, a scripted picker backend installed as the
// process's backend, and the photos module in a module registry. Pictures
// are made with libvips in a temporary folder.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <vips/vips8>

#include "apps/mobile/modules/tolvarin-photos/ios/TolvarinPhotosModule.h"
#include "host/modules/ModuleRegistry.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/photos/ItemProvider.h"
#include "platform/photos/PickerViewController.h"
#include "platform/photos/ScriptedPickerBackend.h"
#include "platform/ui/Application.h"
#include "platform/ui/HeadlessBackend.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "tests/support/TempDir.h"

namespace photos_testing {

// A decoded picture for checks: size, bands and the pixel at a point.
struct Decoded {
  int width = 0, height = 0, bands = 0;
  vips::VImage image;
  std::vector<double> at(int x, int y) const { return const_cast<vips::VImage&>(image).getpoint(x, y); }
};

std::optional<Decoded> decodeBase64Jpeg(const std::string& text);
bool near(const std::vector<double>& pixel, std::vector<double> expected, double tolerance = 12);

// Pictures written at test time.
void writeSolidJpeg(const std::string& path, int width, int height, std::vector<double> rgb);
// A width x height picture, left half red and right half blue, stored with
// the EXIF orientation given.
void writeSplitJpeg(const std::string& path, int width, int height, int orientation);
// Left half fully transparent, right half opaque red.
void writeHalfTransparentPng(const std::string& path, int width, int height);

class PhotosTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  TolvarinPhotosModule& module();

  // Starts an asynchronous call; the answer lands in the returned slot.
  struct Answer {
    std::mutex mutex;
    std::optional<host::Value> value;
    bool ready() {
      std::lock_guard lock(mutex);
      return value.has_value();
    }
  };
  std::shared_ptr<Answer> start(const std::string& name, std::vector<host::Value> arguments = {});
  // Runs the main queue until the answer arrives.
  host::Value await(const std::shared_ptr<Answer>& answer);
  host::Value call(const std::string& name, std::vector<host::Value> arguments = {}) {
    return await(start(name, std::move(arguments)));
  }

  // "read" as text ("" when the answer is no string).
  std::string readText() {
    auto value = call("read");
    return value.asString() ? *value.asString() : std::string();
  }

  // The picker the root controller presents, or none.
  std::shared_ptr<platform::PickerViewController> picker();
  // Answers the waiting chooser and runs the main queue.
  void answer(platform::PickerOutcome outcome);
  void pickFile(const std::string& path) { answer({platform::PickerOutcome::Kind::picked, {path}}); }
  // choose + pick: the item is then ready for "read".
  void chooseAndPick(const std::string& path);
  // Waits for the item loading queue to finish what it holds: a load's
  // file is closed (or its fallback copy removed) there just after its
  // completion has run, so a read can answer a moment before that.
  void settleLoads() { platform::ItemProvider::sharedLoadingQueue()->sync([] {}); }

  testing_support::TempDir dir;
  testing_support::TempDir tmp;  // the process's temporary folder while the test runs
  std::shared_ptr<platform::MainQueue> queue;
  std::shared_ptr<platform::Application> app;
  std::shared_ptr<platform::WindowScene> scene;
  std::shared_ptr<platform::Window> window;
  std::shared_ptr<platform::ViewController> root;
  std::shared_ptr<host::AppContext> context;
  std::shared_ptr<platform::ScriptedPickerBackend> backend;
  std::shared_ptr<host::ModuleRegistry> registry;
  bool noController = false;
  std::string oldTmp;
};

}  // namespace photos_testing
