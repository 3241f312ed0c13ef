/*
 * Test helpers for the photos module. Three helpers handle pictures: one checks and decodes a
 * base64 JPEG answer, one compares pixels within a tolerance, and the rest write solid, split or
 * half-transparent pictures with libvips. PhotosTest::SetUp builds a headless application on a
 * main queue driven by a manual clock, with a visible window and root controller. It also installs
 * a scripted picker backend and a module registry holding TolvarinPhotosModule. Calls go through
 * start, which stores the answer in a shared slot under its mutex, and await, which pumps the main
 * queue until that slot fills. TearDown undoes SetUp in reverse order.
 */
#include "PhotosFixture.h"

#include <stdlib.h>

#include "platform/ui/View.h"

using namespace platform;

namespace photos_testing {

// Answers nullopt when the base64 fails, when there are fewer than 3 bytes, when the bytes do not
// start FF D8, or when libvips would pick a loader other than its JPEG buffer loader. copy_memory
// decodes the pixels now, so the image no longer needs bytes, which is freed on return.
std::optional<Decoded> decodeBase64Jpeg(const std::string& text) {
  auto bytes = Base64::decode(text);
  if (!bytes || bytes->size() < 3 || static_cast<unsigned char>((*bytes)[0]) != 0xFF ||
      static_cast<unsigned char>((*bytes)[1]) != 0xD8)
    return std::nullopt;
  auto image = vips::VImage::new_from_buffer(bytes->data(), bytes->size(), "");
  if (std::string(vips_foreign_find_load_buffer(bytes->data(), bytes->size())) != "VipsForeignLoadJpegBuffer")
    return std::nullopt;
  image = image.copy_memory();
  return Decoded{image.width(), image.height(), image.bands(), image};
}

// Only the first expected.size() channels are compared, so an alpha band in pixel is ignored.
// Example: {250, 3, 2} against {255, 0, 0} with tolerance 12 passes, while a pixel shorter than
// expected fails.
bool near(const std::vector<double>& pixel, std::vector<double> expected, double tolerance) {
  if (pixel.size() < expected.size()) return false;
  for (size_t i = 0; i < expected.size(); ++i)
    if (std::fabs(pixel[i] - expected[i]) > tolerance) return false;
  return true;
}

namespace {
// new_from_image sets each band of a black image to its constant, for example {30, 160, 90} gives
// three bands. The result is cast to 8 bits and tagged sRGB.
vips::VImage solid(int width, int height, std::vector<double> values) {
  return vips::VImage::black(width, height, vips::VImage::option()->set("bands", static_cast<int>(values.size())))
      .new_from_image(values)
      .cast(VIPS_FORMAT_UCHAR)
      .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}
}  // namespace

void writeSolidJpeg(const std::string& path, int width, int height, std::vector<double> rgb) {
  solid(width, height, std::move(rgb)).jpegsave(path.c_str());
}

void writeSplitJpeg(const std::string& path, int width, int height, int orientation) {
  auto left = solid(width / 2, height, {255, 0, 0});
  auto right = solid(width - width / 2, height, {0, 0, 255});
  // With an odd width the right half gets the extra column: width 5 gives 2 red and 3 blue. copy()
  // gives a new image whose orientation can be set.
  auto image = left.join(right, VIPS_DIRECTION_HORIZONTAL).copy();
  image.set("orientation", orientation);
  image.jpegsave(path.c_str());
}

void writeHalfTransparentPng(const std::string& path, int width, int height) {
  // Four bands of zero make the left half fully transparent.
  auto left = solid(width / 2, height, {0, 0, 0, 0});
  auto right = solid(width - width / 2, height, {255, 0, 0, 255});
  left.join(right, VIPS_DIRECTION_HORIZONTAL).pngsave(path.c_str());
}

void PhotosTest::SetUp() {
  static bool started = [] { return VIPS_INIT("photos_tests") == 0; }();
  ASSERT_TRUE(started);
  // TMPDIR is pointed at tmp so the code under test writes its temporary files where tests can
  // check them. The previous value is kept for TearDown.
  if (const char* old = getenv("TMPDIR")) oldTmp = old;
  setenv("TMPDIR", tmp.str().c_str(), 1);
  queue = std::make_shared<MainQueue>(std::make_shared<ManualClock>());
  // The main queue is installed before the application and window are made, because they run on
  // it.
  MainQueue::setMain(queue);
  NotificationCenter::setDefaultCenter(std::make_shared<NotificationCenter>());
  app = Application::make(std::make_shared<HeadlessBackend>());
  Application::setShared(app);
  scene = app->connectWindowScene({"Main", WindowSceneSessionRoleApplication, ""});
  window = Window::make(scene);
  root = std::make_shared<ViewController>();
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  // Draining lets the window come on screen before the picker backend and module exist.
  queue->drain();
  backend = std::make_shared<ScriptedPickerBackend>();
  PickerBackend::setShared(backend);
  context = std::make_shared<host::AppContext>();
  context->setViewControllerProvider([this]() -> std::shared_ptr<ViewController> {
    // noController lets a test make the provider answer no view controller.
    if (noController) return nullptr;
    return root;
  });
  // The last argument runs each block straight away on the calling thread.
  registry = host::ModuleRegistry::make(context, {host::moduleClass<TolvarinPhotosModule>()}, queue,
                                        [](std::function<void()> block) { block(); });
  registry->runCreateHooks();
}

void PhotosTest::TearDown() {
  // Destroy hooks run before the registry is dropped, and the drain then runs whatever they posted
  // to the main queue.
  if (registry) registry->runDestroyHooks();
  registry.reset();
  queue->drain();
  PickerBackend::setShared(nullptr);
  // The application is terminated and the queue drained before the shared globals are cleared.
  app->terminate();
  queue->drain();
  Application::setShared(nullptr);
  NotificationCenter::setDefaultCenter(nullptr);
  MainQueue::setMain(nullptr);
  // TMPDIR is unset when it had no value before; an empty previous value is also treated as none.
  if (oldTmp.empty())
    unsetenv("TMPDIR");
  else
    setenv("TMPDIR", oldTmp.c_str(), 1);
}

TolvarinPhotosModule& PhotosTest::module() {
  // Expects a registry holding a module named "TolvarinPhotos".
  return static_cast<TolvarinPhotosModule&>(*registry->find("TolvarinPhotos")->instance);
}

std::shared_ptr<PhotosTest::Answer> PhotosTest::start(const std::string& name, std::vector<host::Value> arguments) {
  auto answer = std::make_shared<Answer>();
  // A rejection records a test failure and leaves the slot empty, so await waits out its limit and
  // answers undefined.
  auto result = registry->callAsync(
      "TolvarinPhotos", name, arguments,
      [answer](host::Value v) {
        std::lock_guard lock(answer->mutex);
        answer->value = std::move(v);
      },
      [](std::string message) { ADD_FAILURE() << "rejected: " << message; });
  EXPECT_TRUE(result.ok()) << result.error;
  // Draining runs main-queue work the call posted before the caller waits on it.
  queue->drain();
  return answer;
}

host::Value PhotosTest::await(const std::shared_ptr<Answer>& answer) {
  // If the answer never comes within the limit, the expectation fails and undefined is returned.
  EXPECT_TRUE(queue->pumpUntil([&] { return answer->ready(); }, 60));
  std::lock_guard lock(answer->mutex);
  return answer->value.value_or(host::Value::undefined());
}

std::shared_ptr<PickerViewController> PhotosTest::picker() {
  return std::dynamic_pointer_cast<PickerViewController>(root->presentedViewController());
}

void PhotosTest::answer(PickerOutcome outcome) {
  queue->drain();  // the picker asks its backend once it is on screen
  ASSERT_TRUE(backend->answer(std::move(outcome)));
  // The second drain delivers the picker's outcome to the module.
  queue->drain();
}

void PhotosTest::chooseAndPick(const std::string& path) {
  // choose must answer true for the item to be ready for "read".
  auto chose = start("choose", {host::Value(400.0)});
  pickFile(path);
  ASSERT_EQ(await(chose), host::Value(true));
}

}  // namespace photos_testing
