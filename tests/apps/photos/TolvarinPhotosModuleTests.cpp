/*
 * Drives the TolvarinPhotos module through PhotosFixture. choose presents a picker controller in a
 * page sheet, the fixture's backend answers it, and the promise resolves true or false. After
 * that, read hands back the picked picture once as single-line base64 JPEG text, or empty text.
 * The tests pin the module's declared shape, the sheet's detents, refusals when a picker is
 * already showing or nothing can present, resizing, orientation, transparency and colour-profile
 * conversion, cleanup of temporary copies, and PhotoPick's run-once finish.
 */
#include <filesystem>
#include <limits>

#include "PhotosFixture.h"
#include "platform/photos/SheetPresentationController.h"

using namespace platform;
using namespace photos_testing;
using Kind = PickerOutcome::Kind;

namespace {

// What choose resolves to, and what read returns when it holds no picture.
const host::Value kTrue(true);
const host::Value kFalse(false);
const host::Value kEmpty(std::string{});

}  // namespace

TEST_F(PhotosTest, DefinitionDeclaresChooseAndReadOnTheMainQueueAndNothingElse) {
  const auto& definition = registry->find("TolvarinPhotos")->definition;
  EXPECT_EQ(definition.moduleName(), "TolvarinPhotos");
  EXPECT_FALSE(definition.createHook());
  EXPECT_FALSE(definition.destroyHook());
  EXPECT_FALSE(definition.becomesActiveHook());
  EXPECT_TRUE(definition.eventNames().empty());
  // Exactly two functions, both asynchronous and run on the main queue, checked in declaration
  // order: choose first with one number argument (the sheet height), then read with none.
  ASSERT_EQ(definition.functions().size(), 2u);
  EXPECT_EQ(definition.functions()[0].name, "choose");
  ASSERT_EQ(definition.functions()[0].arguments.size(), 1u);
  EXPECT_EQ(definition.functions()[0].arguments[0].kind, host::ArgumentKind::number);
  EXPECT_EQ(definition.functions()[1].name, "read");
  EXPECT_TRUE(definition.functions()[1].arguments.empty());
  for (const auto& f : definition.functions()) {
    EXPECT_TRUE(f.isAsync);
    EXPECT_EQ(f.queue, host::RunQueue::main);
  }
}

TEST_F(PhotosTest, ChooseShowsAOneImagePickerInAPageSheetWithAGrabber) {
  auto chose = start("choose", {host::Value(300.0)});
  auto shown = picker();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->modalPresentationStyle(), ModalPresentationStyle::PageSheet);
  EXPECT_EQ(shown->configuration().filter, PickerFilter::images);
  EXPECT_EQ(shown->configuration().selectionLimit, 1);
  EXPECT_EQ(shown->configuration().preferredAssetRepresentationMode, PickerAssetRepresentationMode::current);
  auto sheet = shown->sheetPresentationController();
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(sheet->prefersGrabberVisible());
  EXPECT_TRUE(sheet->delegate());
  // PhotoPick answers for both the picker's delegate and the sheet's delegate, so the two casts
  // must land on the same object.
  EXPECT_EQ(sheet->delegate(), std::dynamic_pointer_cast<SheetPresentationControllerDelegate>(
                                   std::dynamic_pointer_cast<PhotoPick>(shown->delegate())))
      << "one object is the delegate of both";
  EXPECT_FALSE(chose->ready()) << "the promise waits for the user";
  // Draining the queue lets the request reach the backend, which then has one pick waiting.
  queue->drain();
  EXPECT_EQ(backend->waiting(), 1u);
  answer({Kind::cancelled, {}});
  EXPECT_EQ(await(chose), kFalse);
}

TEST_F(PhotosTest, TheSheetOffersACustomDetentOnlyFromTwoHundredFortyPoints) {
  const double maximum = 720;  // the headless window's height
  struct Case {
    double height;
    std::vector<std::string> identifiers;
    std::vector<double> values;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Below 240, and for NaN or negative heights, the sheet keeps medium and large, with medium at
  // half of 720, i.e. 360. From 240 up, a custom detent named tolvarin.photos takes the requested
  // height clamped to 720, so 5000 and infinity both resolve to 720.
  const std::vector<Case> cases = {
      {239.9, {"medium", "large"}, {maximum / 2, maximum}},
      {240.0, {"tolvarin.photos", "large"}, {240, maximum}},
      {500.5, {"tolvarin.photos", "large"}, {500.5, maximum}},
      {5000, {"tolvarin.photos", "large"}, {maximum, maximum}},
      {nan, {"medium", "large"}, {maximum / 2, maximum}},
      {-10, {"medium", "large"}, {maximum / 2, maximum}},
      {std::numeric_limits<double>::infinity(), {"tolvarin.photos", "large"}, {maximum, maximum}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    auto chose = start("choose", {host::Value(c.height)});
    auto shown = picker();
    ASSERT_TRUE(shown);
    auto sheet = shown->sheetPresentationController();
    std::vector<std::string> identifiers;
    for (const auto& detent : sheet->detents()) identifiers.push_back(detent.identifier());
    EXPECT_EQ(identifiers, c.identifiers);
    EXPECT_EQ(sheet->resolvedDetentValues(), c.values);
    // Each case must close its picker, or the next choose would be refused as a second one.
    answer({Kind::cancelled, {}});
    EXPECT_EQ(await(chose), kFalse);
  }
}

TEST_F(PhotosTest, ASecondChooseWhileShowingIsRefusedAndTheFirstCarriesOn) {
  writeSolidJpeg((dir / "a.jpg").string(), 64, 48, {10, 200, 30});
  auto first = start("choose", {host::Value(300.0)});
  auto shown = picker();
  auto second = start("choose", {host::Value(300.0)});
  // The refusal is immediate: the second promise is already resolved while the first picker is
  // still showing.
  EXPECT_TRUE(second->ready());
  EXPECT_EQ(await(second), kFalse);
  EXPECT_EQ(picker(), shown);
  EXPECT_FALSE(first->ready());
  pickFile((dir / "a.jpg").string());
  EXPECT_EQ(await(first), kTrue);
  EXPECT_FALSE(root->presentedViewController()) << "the picker dismissed itself";
  auto decoded = decodeBase64Jpeg(readText());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 64);
}

TEST_F(PhotosTest, WithoutACurrentViewControllerChooseIsRefusedAndKeepsTheEarlierPick) {
  writeSolidJpeg((dir / "a.jpg").string(), 32, 32, {0, 0, 0});
  chooseAndPick((dir / "a.jpg").string());
  // With the fixture finding no current view controller, choose resolves false and the pick made
  // before stays readable.
  noController = true;
  EXPECT_EQ(call("choose", {host::Value(300.0)}), kFalse);
  EXPECT_FALSE(root->presentedViewController());
  EXPECT_TRUE(decodeBase64Jpeg(readText()));
}

TEST_F(PhotosTest, AGoneAppContextRefusesChoose) {
  writeSolidJpeg((dir / "a.jpg").string(), 32, 32, {0, 0, 0});
  chooseAndPick((dir / "a.jpg").string());
  // The module holds its context weakly; once the runtime lets go of it,
  // there is nothing to present from.
  auto orphan = std::make_shared<TolvarinPhotosModule>(std::weak_ptr<host::AppContext>());
  auto definition = orphan->definition();
  std::optional<host::Value> answered;
  // The promise has already been answered when asyncBody returns, with no queue pumped.
  definition.findFunction("choose")->asyncBody({host::Value(300.0)},
                                               host::Promise([&](host::Value v) { answered = v; }));
  ASSERT_TRUE(answered);
  EXPECT_EQ(*answered, kFalse);
  EXPECT_FALSE(root->presentedViewController());
}

TEST_F(PhotosTest, ShowingAPickerDropsTheEarlierPickEvenWhenTheUserCancels) {
  writeSolidJpeg((dir / "a.jpg").string(), 32, 32, {0, 0, 0});
  chooseAndPick((dir / "a.jpg").string());
  // Opening a picker clears the stored pick up front, so a cancel leaves read empty rather than
  // returning the earlier picture.
  auto chose = start("choose", {host::Value(300.0)});
  answer({Kind::cancelled, {}});
  EXPECT_EQ(await(chose), kFalse);
  EXPECT_EQ(call("read"), kEmpty);
}

TEST_F(PhotosTest, CancellingOrClosingTheSheetResolvesFalseAndTheNextChooseShowsAPicker) {
  // Both kinds run in turn on the same module, so a picker left showing by the first would make
  // the second choose fail.
  for (auto kind : {Kind::cancelled, Kind::dismissed}) {
    SCOPED_TRACE(static_cast<int>(kind));
    auto chose = start("choose", {host::Value(300.0)});
    ASSERT_TRUE(picker());
    answer({kind, {}});
    EXPECT_EQ(await(chose), kFalse);
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_EQ(call("read"), kEmpty);
  }
  auto next = start("choose", {host::Value(300.0)});
  EXPECT_TRUE(picker()) << "nothing is left showing";
  answer({Kind::cancelled, {}});
  EXPECT_EQ(await(next), kFalse);
}

TEST_F(PhotosTest, SwipingTheSheetAwayResolvesFalseOnce) {
  auto chose = start("choose", {host::Value(300.0)});
  auto shown = picker();
  ASSERT_TRUE(shown);
  // Dismissing the sheet by hand resolves the promise without any answer from the backend.
  shown->sheetPresentationController()->dismissInteractively();
  EXPECT_EQ(await(chose), kFalse);
  EXPECT_FALSE(root->presentedViewController());
  // The chooser's late answer finds nobody waiting.
  answer({Kind::picked, {(dir / "late.jpg").string()}});
  EXPECT_EQ(call("read"), kEmpty);
}

TEST_F(PhotosTest, ARefusedPresentationResolvesFalseAndDoesNotBlockTheNextChoose) {
  // The root controller already presents something: it refuses the picker.
  auto blocker = std::make_shared<ViewController>();
  // A root that is already presenting refuses a second presentation, so choose fails before any
  // request reaches the backend.
  root->presentViewController(blocker, false);
  ASSERT_EQ(root->presentedViewController(), blocker);
  EXPECT_EQ(call("choose", {host::Value(300.0)}), kFalse);
  EXPECT_EQ(backend->requests().size(), 0u);
  root->dismissViewControllerAnimated(false);
  queue->drain();
  auto chose = start("choose", {host::Value(300.0)});
  EXPECT_TRUE(picker());
  answer({Kind::cancelled, {}});
  EXPECT_EQ(await(chose), kFalse);
}

TEST_F(PhotosTest, AnItemIsReadOnceAndItsTemporaryCopyIsGoneAfterwards) {
  writeSolidJpeg((dir / "photo.jpg").string(), 120, 80, {20, 120, 220});
  chooseAndPick((dir / "photo.jpg").string());
  auto text = readText();
  // The text is one line, with no CR or LF such as line-wrapped base64 would contain.
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  auto decoded = decodeBase64Jpeg(text);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 120);
  EXPECT_EQ(decoded->height, 80);
  EXPECT_EQ(decoded->bands, 3);
  EXPECT_TRUE(near(decoded->at(60, 40), {20, 120, 220}));
  // A second read finds nothing: reading consumes the pick.
  EXPECT_EQ(call("read"), kEmpty);
  settleLoads();
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "no copy is left behind";
  EXPECT_TRUE(std::filesystem::exists(dir / "photo.jpg")) << "the picked file itself stays";
}

TEST_F(PhotosTest, PicturesComeBackUprightWithinTheSizeLimitAndOnWhite) {
  const std::string big = (dir / "big.jpg").string();
  const std::string tall = (dir / "tall.jpg").string();
  const std::string rotated = (dir / "rotated.jpg").string();
  const std::string clear = (dir / "clear.png").string();
  writeSolidJpeg(big, 4000, 3000, {90, 90, 90});
  writeSolidJpeg(tall, 1000, 3000, {90, 90, 90});
  // Stored 400 wide and 200 high with "rotate 90 degrees clockwise to show".
  writeSplitJpeg(rotated, 400, 200, 6);
  writeHalfTransparentPng(clear, 100, 60);

  struct Case {
    std::string path;
    int width, height;
  };
  // The longer side is capped at 2048 and the aspect kept. 4000x3000 becomes 2048x1536, and
  // 1000x3000 becomes 683x2048 (2048 x 1000 / 3000 is about 682.7, rounded). The rotated file is
  // stored 400x200 and comes back 200x400; the 100x60 one is already within the limit.
  for (const auto& c : std::vector<Case>{{big, 2048, 1536}, {tall, 683, 2048}, {rotated, 200, 400}, {clear, 100, 60}}) {
    SCOPED_TRACE(c.path);
    chooseAndPick(c.path);
    auto decoded = decodeBase64Jpeg(readText());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, c.width);
    EXPECT_EQ(decoded->height, c.height);
    EXPECT_EQ(decoded->bands, 3) << "no alpha";
    if (c.path == rotated) {
      // The stored left half (red) is on top once the picture is upright.
      EXPECT_TRUE(near(decoded->at(100, 20), {255, 0, 0}, 40));
      // The stored right half (blue) ends up at the bottom.
      EXPECT_TRUE(near(decoded->at(100, 380), {0, 0, 255}, 40));
    }
    if (c.path == clear) {
      // Flattened onto white: at x=10 the result must be white, and at x=90 red within 40.
      EXPECT_TRUE(near(decoded->at(10, 30), {255, 255, 255}));
      EXPECT_TRUE(near(decoded->at(90, 30), {255, 0, 0}, 40));
    }
  }
}

// A wide-gamut photo (its pixels in another colour space, named by its
// embedded profile) comes back with the colours it shows, in sRGB.
TEST_F(PhotosTest, PicturesWithAColourProfileComeBackInSrgb) {
  const std::string wide = (dir / "wide.jpg").string();
  // Builds a 64x64 solid red sRGB image, converts its pixels to the p3 profile and saves it at
  // quality 100.
  vips::VImage::black(64, 64, vips::VImage::option()->set("bands", 3))
      .new_from_image(std::vector<double>{255, 0, 0})
      .cast(VIPS_FORMAT_UCHAR)
      .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
      .icc_transform("p3", vips::VImage::option()->set("input_profile", "srgb"))
      .jpegsave(wide.c_str(), vips::VImage::option()->set("Q", 100));
  // The file itself holds the red in the wider space's numbers.
  auto stored = vips::VImage::new_from_file(wide.c_str()).getpoint(32, 32);
  ASSERT_FALSE(near(stored, {255, 0, 0}, 20)) << "the fixture is not wide-gamut";

  chooseAndPick(wide);
  auto decoded = decodeBase64Jpeg(readText());
  ASSERT_TRUE(decoded);
  // After reading through the module, the pixel is back at sRGB red within 20 per channel.
  EXPECT_TRUE(near(decoded->at(32, 32), {255, 0, 0}, 20));
}

TEST_F(PhotosTest, WhatDoesNotConvertReadsAsEmptyTextAndIsConsumed) {
  testing_support::writeFile(dir / "notes.txt", "not a picture at all\n");
  testing_support::writeFile(dir / "numbers.csv", "1,2,3\n4,5,6\n");
  testing_support::writeFile(dir / "matrix.mat", "2 2\n1 2\n3 4\n");
  testing_support::writeFile(dir / "empty.jpg", "");
  writeSolidJpeg((dir / "cut.jpg").string(), 300, 300, {1, 2, 3});
  auto whole = testing_support::readFile(dir / "cut.jpg");
  // Keeps only the first third of a valid JPEG, so decoding starts but cannot finish.
  testing_support::writeFile(dir / "cut.jpg", whole.substr(0, whole.size() / 3));
  writeSolidJpeg((dir / "gone.jpg").string(), 30, 30, {1, 2, 3});
  for (const std::string name :
       {"notes.txt", "numbers.csv", "matrix.mat", "empty.jpg", "cut.jpg", "gone.jpg", "folder"}) {
    SCOPED_TRACE(name);
    // Recreated on every pass; create_directories does nothing when the folder already exists, and
    // "folder" is picked as a directory.
    std::filesystem::create_directories(dir / "folder");
    chooseAndPick((dir / name).string());
    // Removed after the pick but before read, so conversion finds no file.
    if (name == "gone.jpg") std::filesystem::remove(dir / name);
    EXPECT_EQ(call("read"), kEmpty);
    // Read twice: a failed conversion still consumes the pick.
    EXPECT_EQ(call("read"), kEmpty);
  }
  settleLoads();
  // Even the failed conversions leave no temporary copy.
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST_F(PhotosTest, AFinishAfterTheModuleIsGoneStillResolvesAndWritesNothing) {
  for (bool withItem : {true, false}) {
    SCOPED_TRACE(withItem);
    auto module = std::make_shared<TolvarinPhotosModule>(context);
    auto definition = module->definition();
    std::optional<host::Value> answered;
    definition.findFunction("choose")->asyncBody({host::Value(300.0)},
                                                 host::Promise([&](host::Value v) { answered = v; }));
    auto shown = picker();
    ASSERT_TRUE(shown);
    // Something else keeps the delegate alive while the module goes away.
    auto delegate = shown->delegate();
    ASSERT_TRUE(delegate);
    module.reset();
    if (withItem)
      pickFile((dir / "any.jpg").string());
    else
      answer({Kind::cancelled, {}});
    ASSERT_TRUE(answered);
    // Resolves true when an item came back and false on cancel, even with the module gone.
    EXPECT_EQ(*answered, host::Value(withItem));
    EXPECT_FALSE(root->presentedViewController());
  }
}

TEST(PhotoPick, RunsItsFinishActionOnceWhicheverCallbackComesFirst) {
  auto queue = std::make_shared<MainQueue>(std::make_shared<ManualClock>());
  MainQueue::setMain(queue);
  int runs = 0;
  std::shared_ptr<ItemProvider> seen;
  PhotoPick pick([&](std::shared_ptr<ItemProvider> item) {
    ++runs;
    seen = item;
  });
  auto picker = PickerViewController::make({});
  auto item = std::make_shared<ItemProvider>("/nowhere.jpg", UTTypeImageIdentifier);
  // Two results are given, and only the first one's item is handed to the finish action.
  pick.pickerDidFinishPicking(*picker, {{item}, {std::make_shared<ItemProvider>("/other.jpg", "public.png")}});
  // The later dismissal and the empty finish find the action already taken and run nothing.
  pick.presentationControllerDidDismiss();
  pick.pickerDidFinishPicking(*picker, {});
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(seen, item) << "the first result's item";
  // takeFinish has nothing left to hand over once the action has run.
  EXPECT_FALSE(pick.takeFinish());
  MainQueue::setMain(nullptr);
}
