// What "read" makes of the files a user may pick: multi-page and pyramidal
// TIFFs, a HEIC with a stored thumbnail, CMYK with its own profile, names
// that look like load options, decompression bombs and huge non-pictures,
// and a read stopped part way.

#include <fcntl.h>
#include <lcms2.h>
#include <libheif/heif.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include "PhotosFixture.h"
#include "platform/image/GraphicsImageRenderer.h"
#include "platform/image/ImageSource.h"

using namespace platform;
using namespace photos_testing;

namespace {

const host::Value kEmpty(std::string{});

vips::VImage solid(int width, int height, std::vector<double> values,
                   VipsInterpretation interpretation = VIPS_INTERPRETATION_sRGB) {
  return vips::VImage::black(width, height, vips::VImage::option()->set("bands", static_cast<int>(values.size())))
      .new_from_image(values)
      .cast(VIPS_FORMAT_UCHAR)
      .copy(vips::VImage::option()->set("interpretation", interpretation));
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peakResidentKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Captures what the process writes on standard error while it lives.
class StandardErrorCapture {
 public:
  explicit StandardErrorCapture(const std::filesystem::path& file) : file_(file) {
    fflush(stderr);
    saved_ = dup(2);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~StandardErrorCapture() { restore(); }
  std::string text() {
    restore();
    return testing_support::readFile(file_);
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::filesystem::path file_;
  int saved_ = -1;
};

// A CMYK press profile that is not libvips' built-in one: plain ink
// arithmetic (each ink takes away its complement, black takes away all),
// as a table from CMYK to Lab.
std::string makeCmykProfile() {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(profile, 2.1);
  cmsSetDeviceClass(profile, cmsSigOutputClass);
  cmsSetColorSpace(profile, cmsSigCmykData);
  cmsSetPCS(profile, cmsSigLabData);
  cmsPipeline* table = cmsPipelineAlloc(nullptr, 4, 3);
  cmsStage* grid = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
  cmsStageSampleCLut16bit(
      grid,
      [](const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) -> cmsInt32Number {
        double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
        double rgb[3] = {(1 - c) * (1 - k), (1 - m) * (1 - k), (1 - y) * (1 - k)};
        cmsCIELab lab;
        cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), rgb, &lab, 1);
        cmsFloat2LabEncoded(out, &lab);
        return 1;
      },
      toLab, 0);
  cmsPipelineInsertStage(table, cmsAT_BEGIN, grid);
  cmsWriteTag(profile, cmsSigAToB0Tag, table);
  cmsMLU* name = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(name, "en", "US", "Plain inks");
  cmsWriteTag(profile, cmsSigProfileDescriptionTag, name);
  cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::string bytes(size, '\0');
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsMLUfree(name);
  cmsPipelineFree(table);
  cmsCloseProfile(profile);
  cmsDeleteTransform(toLab);
  cmsCloseProfile(lab);
  cmsCloseProfile(srgb);
  return bytes;
}

// Writes a HEIC whose image is width x height of one colour and whose
// stored thumbnail (thumbnailSide on its longer side) is of another.
// Answers false when this machine's libheif cannot encode HEVC.
bool writeHeicWithThumbnail(const std::string& path, int width, int height, std::array<uint8_t, 3> colour,
                            int thumbnailSide, std::array<uint8_t, 3> thumbnailColour) {
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code != heif_error_Ok) {
    heif_context_free(context);
    return false;
  }
  heif_encoder_set_lossy_quality(encoder, 90);
  auto image = [](int w, int h, std::array<uint8_t, 3> rgb) {
    heif_image* made = nullptr;
    heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &made);
    heif_image_add_plane(made, heif_channel_interleaved, w, h, 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(made, heif_channel_interleaved, &stride);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) std::copy(rgb.begin(), rgb.end(), plane + y * stride + x * 3);
    return made;
  };
  heif_image* main = image(width, height, colour);
  // Larger than the thumbnail's side: libheif scales it down to that side.
  heif_image* other = image(width, height, thumbnailColour);
  heif_image_handle* handle = nullptr;
  heif_image_handle* thumbnail = nullptr;
  bool ok = heif_context_encode_image(context, main, encoder, nullptr, &handle).code == heif_error_Ok &&
            heif_context_encode_thumbnail(context, other, handle, encoder, nullptr, thumbnailSide, &thumbnail).code ==
                heif_error_Ok &&
            thumbnail && heif_context_write_to_file(context, path.c_str()).code == heif_error_Ok;
  if (thumbnail) heif_image_handle_release(thumbnail);
  if (handle) heif_image_handle_release(handle);
  heif_image_release(other);
  heif_image_release(main);
  heif_encoder_release(encoder);
  heif_context_free(context);
  return ok;
}

}  // namespace

// A multi-page TIFF gives its first page and a pyramid its full-resolution
// level, reduced to 2048 on the longer side like any other picture.
TEST_F(PhotosTest, TiffsGiveTheirFirstPageAtFullResolution) {
  const std::string pages = (dir / "pages.tif").string();
  const std::string pyramid = (dir / "pyramid.tif").string();
  // Three 3000 x 2000 pages: red, green, blue.
  auto stack = solid(3000, 2000, {255, 0, 0})
                   .join(solid(3000, 2000, {0, 255, 0}), VIPS_DIRECTION_VERTICAL)
                   .join(solid(3000, 2000, {0, 0, 255}), VIPS_DIRECTION_VERTICAL)
                   .copy();
  stack.set("page-height", 2000);
  stack.tiffsave(pages.c_str(), vips::VImage::option()->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE));
  solid(4000, 3000, {0, 200, 0})
      .tiffsave(pyramid.c_str(), vips::VImage::option()
                                     ->set("tile", true)
                                     ->set("pyramid", true)
                                     ->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE));

  struct Case {
    std::string path;
    int width, height;
    std::vector<double> colour;
  };
  for (const auto& c : std::vector<Case>{{pages, 2048, 1365, {255, 0, 0}}, {pyramid, 2048, 1536, {0, 200, 0}}}) {
    SCOPED_TRACE(c.path);
    chooseAndPick(c.path);
    auto decoded = decodeBase64Jpeg(readText());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, c.width);
    EXPECT_EQ(decoded->height, c.height);
    EXPECT_TRUE(near(decoded->at(c.width / 2, c.height / 2), c.colour));
  }
}

// WebP is decoded straight to about the size wanted; the result still has
// the exact size and the colours of the picture (transparency on white).
TEST_F(PhotosTest, WebpPicturesAreReadAtTheirReducedSize) {
  const std::string wide = (dir / "wide.webp").string();
  const std::string tall = (dir / "tall.webp").string();
  const std::string small = (dir / "small.webp").string();
  // Left half red, right half blue.
  auto halves = [](int width, int height) {
    return solid(width / 2, height, {255, 0, 0}).join(solid(width - width / 2, height, {0, 0, 255}),
                                                       VIPS_DIRECTION_HORIZONTAL);
  };
  halves(4001, 3001).webpsave(wide.c_str(), vips::VImage::option()->set("Q", 90));
  // The left half transparent.
  auto alpha = solid(500, 3001, {0}).join(solid(501, 3001, {255}), VIPS_DIRECTION_HORIZONTAL);
  halves(1001, 3001).bandjoin(alpha).webpsave(tall.c_str(), vips::VImage::option()->set("lossless", true));
  halves(640, 480).webpsave(small.c_str(), vips::VImage::option()->set("lossless", true));

  struct Case {
    std::string path;
    int width, height;
    std::vector<double> left, right;
  };
  for (const auto& c : std::vector<Case>{{wide, 2048, 1536, {255, 0, 0}, {0, 0, 255}},
                                         {tall, 683, 2048, {255, 255, 255}, {0, 0, 255}},
                                         {small, 640, 480, {255, 0, 0}, {0, 0, 255}}}) {
    SCOPED_TRACE(c.path);
    chooseAndPick(c.path);
    auto decoded = decodeBase64Jpeg(readText());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, c.width);
    EXPECT_EQ(decoded->height, c.height);
    EXPECT_TRUE(near(decoded->at(c.width / 4, c.height / 2), c.left));
    EXPECT_TRUE(near(decoded->at(c.width * 3 / 4, c.height / 2), c.right));
  }
}

// The picture is never made from a thumbnail stored in the file, even one
// large enough to serve.
TEST_F(PhotosTest, AHeicIsReadFromItsImageNotItsStoredThumbnail) {
  if (vips_type_find("VipsOperation", "heifload_source") == 0) GTEST_SKIP() << "libvips here reads no HEIF";
  const std::string path = (dir / "photo.heic").string();
  if (!writeHeicWithThumbnail(path, 2200, 120, {0, 0, 255}, 2100, {255, 0, 0}))
    GTEST_SKIP() << "libheif here cannot write a HEIC with a thumbnail";
  chooseAndPick(path);
  auto decoded = decodeBase64Jpeg(readText());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 2048);
  EXPECT_EQ(decoded->height, 112);
  EXPECT_TRUE(near(decoded->at(1024, 56), {0, 0, 255}, 30)) << "the image's blue, not the thumbnail's red";
}

// A CMYK JPEG's colours come from the profile it carries, as littleCMS
// converts them, and the conversion writes nothing on standard error.
TEST_F(PhotosTest, ACmykJpegIsConvertedThroughItsOwnProfile) {
  const std::string profile = makeCmykProfile();
  const std::vector<std::vector<double>> inks = {
      {255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}, {0, 0, 0, 128}, {60, 120, 30, 20}, {200, 40, 0, 60}};
  const int side = 64;
  vips::VImage patches;
  for (size_t i = 0; i < inks.size(); ++i) {
    auto patch = solid(side, side, inks[i], VIPS_INTERPRETATION_CMYK);
    patches = i == 0 ? patch : patches.join(patch, VIPS_DIRECTION_HORIZONTAL);
  }
  patches = patches.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK));
  patches.set(VIPS_META_ICC_NAME, nullptr, const_cast<char*>(profile.data()), profile.size());
  const std::string path = (dir / "press.jpg").string();
  patches.jpegsave(path.c_str(), vips::VImage::option()->set("Q", 100));

  // The reference: the stored inks through the same profile with littleCMS.
  auto stored = vips::VImage::new_from_file(path.c_str());
  ASSERT_EQ(stored.interpretation(), VIPS_INTERPRETATION_CMYK);
  cmsHPROFILE input = cmsOpenProfileFromMem(profile.data(), profile.size());
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM transform = cmsCreateTransform(input, TYPE_CMYK_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  ASSERT_TRUE(transform);
  // libvips' generic press profile, which the file's own must win over.
  auto generic = stored.icc_transform("srgb", vips::VImage::option()->set("input_profile", "cmyk"));

  StandardErrorCapture capture(dir / "stderr.txt");
  chooseAndPick(path);
  auto decoded = decodeBase64Jpeg(readText());
  auto written = capture.text();
  ASSERT_TRUE(decoded);
  EXPECT_EQ(written, "") << "the program logs nothing";
  bool genericDiffers = false;
  for (size_t i = 0; i < inks.size(); ++i) {
    SCOPED_TRACE(i);
    int x = static_cast<int>(i) * side + side / 2, y = side / 2;
    auto cmyk = stored.getpoint(x, y);
    uint8_t in[4], out[3];
    for (int b = 0; b < 4; ++b) in[b] = static_cast<uint8_t>(cmyk[b]);
    cmsDoTransform(transform, in, out, 1);
    std::vector<double> expected = {double(out[0]), double(out[1]), double(out[2])};
    EXPECT_TRUE(near(decoded->at(x, y), expected, 3))
        << decoded->at(x, y)[0] << "," << decoded->at(x, y)[1] << "," << decoded->at(x, y)[2] << " vs " << expected[0]
        << "," << expected[1] << "," << expected[2];
    if (!near(generic.getpoint(x, y), expected, 10)) genericDiffers = true;
  }
  EXPECT_TRUE(genericDiffers) << "the fixture's profile must differ from the generic one to show anything";
  cmsDeleteTransform(transform);
  cmsCloseProfile(srgb);
  cmsCloseProfile(input);
}

// Brackets at the end of a name are part of the name, not load options.
TEST_F(PhotosTest, NamesEndingInABracketAreReadLikeAnyOther) {
  for (const std::string name : {"holiday [1].jpg", "scan [1].png", "page[0]", "x.tif[page=2]", "]"}) {
    SCOPED_TRACE(name);
    const auto neutral = dir / "neutral";
    if (name.find(".png") != std::string::npos)
      solid(90, 60, {30, 160, 90}).pngsave(neutral.c_str());
    else if (name.find(".tif") != std::string::npos)
      solid(90, 60, {30, 160, 90}).tiffsave(neutral.c_str());
    else
      writeSolidJpeg(neutral.string(), 90, 60, {30, 160, 90});
    std::filesystem::rename(neutral, dir / name);
    chooseAndPick((dir / name).string());
    auto decoded = decodeBase64Jpeg(readText());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 90);
    EXPECT_EQ(decoded->height, 60);
    EXPECT_TRUE(near(decoded->at(45, 30), {30, 160, 90}));
  }
}

// A tiny file that declares a 20000 x 20000 frame would take seconds and
// gigabytes to decode: it is refused from its header, and the next read
// does not wait behind it.
TEST_F(PhotosTest, ADecompressionBombIsRefusedFromItsHeader) {
  // GIF89a, a 20000 x 20000 screen and frame, a two-colour table and a
  // single pixel of data.
  const unsigned char gif[] = {'G',  'I',  'F',  '8',  '9',  'a',  0x20, 0x4E, 0x20, 0x4E, 0x80, 0,    0,
                               0,    0,    0,    255,  255,  255,  ',',  0,    0,    0,    0,    0x20, 0x4E,
                               0x20, 0x4E, 0,    2,    2,    0x44, 0x01, 0,    ';'};
  testing_support::writeFile(dir / "bomb.gif", std::string(reinterpret_cast<const char*>(gif), sizeof gif));
  writeSolidJpeg((dir / "small.jpg").string(), 16, 16, {200, 30, 30});
  const long peakBefore = peakResidentKilobytes();
  auto start = std::chrono::steady_clock::now();
  chooseAndPick((dir / "bomb.gif").string());
  EXPECT_EQ(call("read"), kEmpty);
  chooseAndPick((dir / "small.jpg").string());
  auto decoded = decodeBase64Jpeg(readText());
  // Only catches a hang: the bomb took 11-25 s and 1.7 GB.
  EXPECT_LT(secondsSince(start), 8.0);
  EXPECT_LT(peakResidentKilobytes() - peakBefore, 400 * 1024) << "no frame of 1.6 GB was made";
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 16);
}

// A JPEG above the pixel budget is still read: shrinking on load brings it
// under.
TEST_F(PhotosTest, AJpegAboveThePixelBudgetIsReadSmaller) {
  const std::string path = (dir / "huge.jpg").string();
  writeSolidJpeg(path, 16000, 12000, {40, 80, 160});  // 192 million pixels
  chooseAndPick(path);
  auto decoded = decodeBase64Jpeg(readText());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 2048);
  EXPECT_EQ(decoded->height, 1536);
  EXPECT_TRUE(near(decoded->at(1024, 768), {40, 80, 160}));
}

// A 4 GB file named like a picture is answered "" at once: nothing is
// copied, and only its first bytes are looked at.
TEST_F(PhotosTest, AHugeFileThatIsNoPictureIsRefusedWithoutACopy) {
  const std::string zeros = (dir / "zeros.jpg").string();
  const std::string lookalike = (dir / "lookalike.jpg").string();
  for (const auto& path : {zeros, lookalike}) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    if (path == lookalike) ASSERT_EQ(write(fd, "\xFF\xD8\xFF\xE0", 4), 4);
    ASSERT_EQ(ftruncate(fd, 4LL << 30), 0);  // sparse: no disc space used
    close(fd);
  }
  for (const auto& path : {zeros, lookalike}) {
    SCOPED_TRACE(path);
    auto began = std::chrono::steady_clock::now();
    chooseAndPick(path);
    auto answer = start("read");
    // While the read runs and after, nothing lands in the temporary folder.
    while (!answer->ready()) {
      queue->drain();
      EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (secondsSince(began) > 20) break;
    }
    EXPECT_EQ(await(answer), kEmpty);
    EXPECT_LT(secondsSince(began), 10.0) << "a whole copy took 30 s and more";
  }
  settleLoads();
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

// A conversion whose reading is stopped after the header (where the pixels
// are read: the conversion proper) answers none, and draws nothing.
TEST_F(PhotosTest, AConversionStopsWhenAskedOnceItsPixelsAreBeingRead) {
  const std::string path = (dir / "large.png").string();
  // 13000 x 13000, under the budget.
  solid(13000, 13000, {128}, VIPS_INTERPRETATION_B_W)
      .pngsave(path.c_str(), vips::VImage::option()->set("compression", 1));
  for (bool stopping : {false, true}) {
    SCOPED_TRACE(stopping);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto source = ImageSource::createWithURL(URL::fileURLWithPath(path), {.stop = stop});
    ASSERT_TRUE(source);
    ThumbnailOptions options;
    options.maxPixelSize = 2048;
    auto thumbnail = source->createThumbnailAtIndex(0, options);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->width(), 2048);
    if (stopping) stop->store(true);
    GraphicsImageRendererFormat format;
    format.opaque = true;
    GraphicsImageRenderer renderer({2048, 2048}, format);
    auto jpeg = renderer.jpegData(0.85, [&](GraphicsImageRendererContext& context) {
      context.drawImage(*thumbnail, Rect::make(0, 0, 2048, 2048));
    });
    EXPECT_EQ(jpeg.has_value(), !stopping);
  }
}

// When the module goes away (the app quits) a read waiting on the loading
// queue does not decode: it answers "" at once.
TEST_F(PhotosTest, AReadOfAModuleThatIsGoneDoesNotDecode) {
  const std::string path = (dir / "large.png").string();
  solid(13000, 13000, {128}, VIPS_INTERPRETATION_B_W)
      .pngsave(path.c_str(), vips::VImage::option()->set("compression", 1));
  chooseAndPick(path);
  // Hold the loading queue until the module is gone.
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  ItemProvider::sharedLoadingQueue()->async([&] {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return release; });
  });
  auto answer = start("read");
  registry->runDestroyHooks();
  registry.reset();
  auto released = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  settleLoads();
  EXPECT_LT(secondsSince(released), 2.0);
  ASSERT_TRUE(answer->ready());
  EXPECT_EQ(*answer->value, kEmpty);
}

// Quitting never waits for a load: the process's loading queue is not
// joined at exit, even while a load on it never ends.
TEST(ItemProviderLoadingQueue, ExitDoesNotWaitForALoadInProgress) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // A hang becomes a failure here rather than the test's timeout.
        alarm(20);
        std::atomic<bool> started{false};
        ItemProvider::sharedLoadingQueue()->async([&started] {
          started = true;
          for (;;) pause();
        });
        while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
