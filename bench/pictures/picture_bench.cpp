// The photo module's conversion of a picked picture (at most 2048 pixels on
// the longer side, transparency on white, JPEG quality 0.85, as Base64)
// against libvips alone doing the same job, on pictures made here: 3, 12
// and 48 MP JPEGs, a 12 MP PNG with alpha, a 12 MP WebP, a 12 MP HEIC.
//
// - In the same process: TolvarinPhotosModule::small against libvips'
//   thumbnail + flatten (only with alpha) + jpegsave, alternated A B A B.
// - As whole processes: bench_convert_picture against vipsthumbnail with the
//   same size, quality and background, alternated A B A B.
// Each line prints both medians and the median of the paired ratios A/B.
//
// Usage: bench_pictures [rounds]   (default 9)

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include <vips/vips8>

#include "apps/mobile/modules/tolvarin-photos/ios/TolvarinPhotosModule.h"

extern char** environ;

namespace fs = std::filesystem;
using vips::VImage;

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A photo-like picture: smooth blobs of colour with a little grain.
VImage photo(int width, int height, bool alpha) {
  auto noise = [&](double mean) {
    return VImage::gaussnoise(width / 16 + 1, height / 16 + 1, VImage::option()->set("mean", mean)->set("sigma", 50));
  };
  auto blobs = VImage::bandjoin({noise(128), noise(110), noise(90)})
                   .resize(16, VImage::option()->set("kernel", VIPS_KERNEL_LINEAR))
                   .crop(0, 0, width, height);
  auto grain = VImage::gaussnoise(width, height, VImage::option()->set("mean", 0)->set("sigma", 4));
  auto image = (blobs + grain).cast(VIPS_FORMAT_UCHAR);
  if (alpha) {
    // Transparent on the left, opaque on the right.
    auto a = (VImage::xyz(width, height)[0] * (255.0 / width)).cast(VIPS_FORMAT_UCHAR);
    image = image.bandjoin(a);
  }
  return image.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// libvips alone: the same job in the same process.
std::string libvipsAlone(const std::string& path) {
  auto image = VImage::thumbnail(path.c_str(), 2048,
                                 VImage::option()->set("height", 2048)->set("size", VIPS_SIZE_DOWN));
  if (image.has_alpha()) image = image.flatten(VImage::option()->set("background", std::vector<double>{255}));
  void* buffer = nullptr;
  size_t length = 0;
  image.write_to_buffer(".jpg", &buffer, &length, VImage::option()->set("Q", 85)->set("strip", true));
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return bytes;
}

// Wall seconds of one whole process; negative when it failed.
double runProcess(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  double start = now();
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  double elapsed = now() - start;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

struct Pair {
  double a, b, ratio;
};

template <typename A, typename B>
Pair paired(int rounds, A a, B b) {
  std::vector<double> as, bs, ratios;
  a();
  b();  // warm-up: files in the page cache, libraries loaded
  for (int i = 0; i < rounds; ++i) {
    double ta = a(), tb = b();
    if (ta < 0 || tb < 0) return {-1, -1, -1};
    as.push_back(ta);
    bs.push_back(tb);
    ratios.push_back(ta / tb);
  }
  return {median(as), median(bs), median(ratios)};
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 9;
  if (VIPS_INIT(argv[0]) != 0) return 1;
  // The module's own settings, so that libvips alone runs the same way in
  // this process (the module sets them when it loads).
  TolvarinPhotosModule::small(platform::URL::fileURLWithPath("/nonexistent"));
  vips_concurrency_set(1);
  vips_cache_set_max(0);

  char pattern[] = "/tmp/tolvarin-bench-pictures-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  fs::path dir(pattern);
  struct Fixture {
    std::string name;
    std::string file;
  };
  std::vector<Fixture> fixtures = {{"JPEG 3 MP", "3mp.jpg"},
                                   {"JPEG 12 MP", "12mp.jpg"},
                                   {"JPEG 48 MP", "48mp.jpg"},
                                   {"PNG 12 MP alpha", "12mp-alpha.png"},
                                   {"WebP 12 MP", "12mp.webp"},
                                   {"HEIC 12 MP", "12mp.heic"}};
  std::fprintf(stderr, "making pictures in %s ...\n", dir.c_str());
  photo(2000, 1500, false).jpegsave((dir / "3mp.jpg").c_str(), VImage::option()->set("Q", 90));
  photo(4000, 3000, false).jpegsave((dir / "12mp.jpg").c_str(), VImage::option()->set("Q", 90));
  photo(8000, 6000, false).jpegsave((dir / "48mp.jpg").c_str(), VImage::option()->set("Q", 90));
  photo(4000, 3000, true).pngsave((dir / "12mp-alpha.png").c_str());
  photo(4000, 3000, false).webpsave((dir / "12mp.webp").c_str(), VImage::option()->set("Q", 85));
  bool heic = true;
  try {
    photo(4000, 3000, false).heifsave((dir / "12mp.heic").c_str(), VImage::option()->set("Q", 80));
  } catch (const vips::VError&) {
    heic = false;
    fixtures.pop_back();
  }

  const std::string out = (dir / "out.jpg").string();
  std::printf("%-18s %10s %10s %8s   %10s %10s %8s\n", "picture", "small s", "libvips s", "ratio", "process s",
              "vipsthumb s", "ratio");
  for (const auto& f : fixtures) {
    const std::string path = (dir / f.file).string();
    auto inProcess = paired(
        rounds,
        [&] {
          double t = now();
          auto text = TolvarinPhotosModule::small(platform::URL::fileURLWithPath(path));
          return text ? now() - t : -1.0;
        },
        [&] {
          double t = now();
          auto bytes = libvipsAlone(path);
          return bytes.empty() ? -1.0 : now() - t;
        });
    auto whole = paired(
        rounds, [&] { return runProcess({TOLVARIN_BENCH_CONVERT, path, out}); },
        [&] { return runProcess({"vipsthumbnail", path, "--size", "2048", "-o", out + "[Q=85,strip,background=255]"}); });
    std::printf("%-18s %10.4f %10.4f %8.3f   %10.4f %10.4f %8.3f\n", f.name.c_str(), inProcess.a, inProcess.b,
                inProcess.ratio, whole.a, whole.b, whole.ratio);
    std::fflush(stdout);
  }
  if (!heic) std::printf("(no HEIC: libvips here cannot write one)\n");
  fs::remove_all(dir);
  return 0;
}
