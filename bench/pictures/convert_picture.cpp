// One conversion as a whole process, for the comparison with vipsthumbnail:
// the photo module's "small" on the file, its Base64 text written to the
// output file. Exit status 0 when there was a picture.
//
// Usage: bench_convert_picture INPUT OUTPUT

#include <fstream>

#include "apps/mobile/modules/tolvarin-photos/ios/TolvarinPhotosModule.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto text = TolvarinPhotosModule::small(platform::URL::fileURLWithPath(argv[1]));
  if (!text) return 1;
  std::ofstream(argv[2], std::ios::binary) << *text;
  return 0;
}
