/*
 * Builds app bundles in temporary folders, with an Info.plist written by libplist in XML or binary
 * form, and checks that Bundle reads every value type back with its type, treats any bad
 * Info.plist as an empty dictionary, finds resources and flat resource bundles, keeps resource
 * names inside the Resources folder, and places the main bundle relative to the running
 * executable. PlistValue's file readers are checked at the end.
 */
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/foundation/Bundle.h"
#include "tests/support/TempDir.h"

using platform::Bundle;
using platform::PlistValue;
using testing_support::TempDir;
using testing_support::writeFile;
namespace fs = std::filesystem;

namespace {

// Chooses which libplist serializer makeInfoPlist uses.
enum class Format { xml, binary };

// An Info.plist with one value of every type, written by libplist.
std::string makeInfoPlist(Format format) {
  plist_t root = plist_new_dict();
  plist_dict_set_item(root, "CFBundleIdentifier", plist_new_string("com.tolvarin.mac"));
  plist_dict_set_item(root, "CFBundleVersion", plist_new_string("11"));
  plist_dict_set_item(root, "BuildAsNumber", plist_new_uint(11));
  // libplist takes an unsigned integer here; the bit pattern of -5 is stored, and Bundle must read
  // it back as -5.
  plist_dict_set_item(root, "Negative", plist_new_uint(static_cast<uint64_t>(int64_t{-5})));
  plist_dict_set_item(root, "Real", plist_new_real(11.5));
  plist_dict_set_item(root, "Flag", plist_new_bool(1));
  plist_dict_set_item(root, "Blob", plist_new_data("\x00\x01\xff", 3));
  // 86400 seconds and 0 microseconds, read back below as secondsSinceReferenceDate.
  plist_dict_set_item(root, "When", plist_new_date(86400, 0));
  plist_t array = plist_new_array();
  plist_array_append_item(array, plist_new_string("a"));
  plist_array_append_item(array, plist_new_uint(2));
  // Once set, the dictionary owns the array, so freeing root frees it too; the same holds for
  // nested.
  plist_dict_set_item(root, "List", array);
  plist_t nested = plist_new_dict();
  plist_dict_set_item(nested, "Inner", plist_new_string("x"));
  plist_dict_set_item(root, "Nested", nested);
  char* bytes = nullptr;
  uint32_t length = 0;
  if (format == Format::xml)
    plist_to_xml(root, &bytes, &length);
  else
    plist_to_bin(root, &bytes, &length);
  // The serializer allocated the buffer; it is copied, then released with free before the tree is
  // freed.
  std::string out(bytes, length);
  std::free(bytes);
  plist_free(root);
  return out;
}

// Lays out Info.plist, an empty executable under Contents/Linux, and resources: a top-level
// opening.wav and a flat resource bundle's opening.wav with different contents, plus a file two
// folders deep.
void makeAppBundle(const fs::path& app, const std::string& infoPlist) {
  writeFile(app / "Contents/Info.plist", infoPlist);
  writeFile(app / "Contents/Linux/Tolvarin", "");
  writeFile(app / "Contents/Resources/main.jsbundle", "// script");
  writeFile(app / "Contents/Resources/opening.wav", "main");
  writeFile(app / "Contents/Resources/TolvarinChime.bundle/opening.wav", "chime");
  writeFile(app / "Contents/Resources/sounds/deep/effect-1.wav", "deep");
}

// Runs each parameterized test once per Info.plist format.
class BundleFormats : public ::testing::TestWithParam<Format> {};

TEST_P(BundleFormats, InfoValuesKeepTheirTypes) {
  TempDir dir;
  makeAppBundle(dir / "Tolvarin.app", makeInfoPlist(GetParam()));
  auto bundle = Bundle::bundleWithPath((dir / "Tolvarin.app").string());
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->bundleIdentifier(), "com.tolvarin.mac");

  auto version = bundle->objectForInfoDictionaryKey("CFBundleVersion");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->stringValue(), "11");
  // Typed accessors return none on a mismatch: the string gives no integer, the integer no string,
  // and the two values compare unequal.
  EXPECT_FALSE(version->integerValue()) << "the string \"11\" is no integer";
  auto number = bundle->objectForInfoDictionaryKey("BuildAsNumber");
  ASSERT_TRUE(number);
  EXPECT_EQ(number->integerValue(), 11);
  EXPECT_FALSE(number->stringValue()) << "the integer 11 is no string";
  EXPECT_FALSE(*version == *number);

  // Read back as a signed value although it was written as unsigned.
  EXPECT_EQ(bundle->objectForInfoDictionaryKey("Negative")->integerValue(), -5);
  EXPECT_EQ(bundle->objectForInfoDictionaryKey("Real")->realValue(), 11.5);
  EXPECT_EQ(bundle->objectForInfoDictionaryKey("Flag")->boolValue(), true);
  EXPECT_EQ(bundle->objectForInfoDictionaryKey("Blob")->dataValue()->bytes, std::string("\x00\x01\xff", 3));
  EXPECT_DOUBLE_EQ(bundle->objectForInfoDictionaryKey("When")->dateValue()->secondsSinceReferenceDate, 86400.0);
  auto list = bundle->objectForInfoDictionaryKey("List");
  ASSERT_TRUE(list && list->arrayValue());
  EXPECT_EQ(*list->arrayValue(), (PlistValue::Array{PlistValue("a"), PlistValue(int64_t{2})}));
  auto nested = bundle->objectForInfoDictionaryKey("Nested");
  ASSERT_TRUE(nested && nested->dictionaryValue());
  EXPECT_EQ(nested->dictionaryValue()->at("Inner").stringValue(), "x");
  EXPECT_FALSE(bundle->objectForInfoDictionaryKey("Missing"));
}

INSTANTIATE_TEST_SUITE_P(XmlAndBinary, BundleFormats, ::testing::Values(Format::xml, Format::binary));

TEST(Bundle, BadInfoPlistGivesEmptyInfo) {
  std::string binary = makeInfoPlist(Format::binary);
  std::string xml = makeInfoPlist(Format::xml);
  // Empty, non-plist text, stray bytes, halves of valid XML and binary, the first eight binary
  // bytes, a key without a value, a top-level array, an unclosed string, and 100000 '<'
  // characters.
  const std::string cases[] = {
      "",
      "not a plist at all",
      "\xff\xfe\x00garbage",
      xml.substr(0, xml.size() / 2),
      binary.substr(0, binary.size() / 2),
      binary.substr(0, 8),
      "<?xml version=\"1.0\"?><plist><dict><key>a</key></dict></plist>",
      "<?xml version=\"1.0\"?><plist><array><string>top-level array</string></array></plist>",
      "<?xml version=\"1.0\"?><plist><dict><key>a</key><string>unclosed</dict></plist>",
      std::string(100000, '<'),
  };
  for (const auto& bytes : cases) {
    TempDir dir;
    makeAppBundle(dir / "B.app", bytes);
    auto bundle = Bundle::bundleWithPath((dir / "B.app").string());
    ASSERT_TRUE(bundle);
    // A bad Info.plist still gives a bundle, with an empty dictionary and no identifier; the
    // failure message shows only the first 60 bytes.
    EXPECT_TRUE(bundle->infoDictionary().empty()) << bytes.substr(0, 60);
    EXPECT_FALSE(bundle->bundleIdentifier());
    EXPECT_TRUE(bundle->URLForResource("main", "jsbundle")) << "resources are still found";
  }

  TempDir dir;
  // A bundle without any Info.plist, and one whose Info.plist is a folder, also open with empty
  // dictionaries.
  fs::create_directories(dir / "NoInfo.app/Contents/Resources");
  auto noInfo = Bundle::bundleWithPath((dir / "NoInfo.app").string());
  ASSERT_TRUE(noInfo);
  EXPECT_TRUE(noInfo->infoDictionary().empty());
  fs::create_directories(dir / "DirInfo.app/Contents/Info.plist");
  auto dirInfo = Bundle::bundleWithPath((dir / "DirInfo.app").string());
  ASSERT_TRUE(dirInfo);
  EXPECT_TRUE(dirInfo->infoDictionary().empty());
}

TEST(Bundle, FindsResourcesAndResourceBundles) {
  TempDir dir;
  makeAppBundle(dir / "Tolvarin.app", makeInfoPlist(Format::xml));
  // true marks a directory URL, so the absolute string ends in a slash while path has none.
  auto bundle = Bundle::bundleWithURL(platform::URL::fileURLWithPath((dir / "Tolvarin.app").string(), true));
  ASSERT_TRUE(bundle);
  EXPECT_EQ(bundle->bundlePath(), (dir / "Tolvarin.app").string());
  EXPECT_EQ(bundle->bundleURL().path(), (dir / "Tolvarin.app").string());
  EXPECT_EQ(bundle->bundleURL().absoluteString().back(), '/');

  auto script = bundle->URLForResource("main", "jsbundle");
  ASSERT_TRUE(script);
  EXPECT_TRUE(script->isFileURL());
  EXPECT_EQ(script->path(), (dir / "Tolvarin.app/Contents/Resources/main.jsbundle").string());
  // The extension must match exactly, and the name keeps its case.
  EXPECT_FALSE(bundle->URLForResource("main", "js"));
  EXPECT_FALSE(bundle->URLForResource("Main", "jsbundle")) << "names keep their case";
  // An empty extension takes the name as the whole file name.
  EXPECT_TRUE(bundle->URLForResource("main.jsbundle", ""));
  // The third argument is a subfolder of Resources.
  auto deep = bundle->URLForResource("effect-1", "wav", "sounds/deep");
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->lastPathComponent(), "effect-1.wav");

  // Found as a .bundle folder inside Resources, laid out flat with its files directly inside and
  // no Info.plist.
  auto chime = bundle->resourceBundle("TolvarinChime");
  ASSERT_TRUE(chime);
  EXPECT_TRUE(chime->infoDictionary().empty());
  auto opening = chime->URLForResource("opening", "wav");
  ASSERT_TRUE(opening);
  EXPECT_EQ(opening->path(), (dir / "Tolvarin.app/Contents/Resources/TolvarinChime.bundle/opening.wav").string());
  // Signed, a flat bundle gains a Contents folder holding only its signature.
  fs::create_directories(dir / "Tolvarin.app/Contents/Resources/TolvarinChime.bundle/Contents/_CodeSignature");
  // A Contents folder holding only _CodeSignature must not make the lookup treat the bundle as
  // Contents-based.
  auto signedChime = bundle->resourceBundle("TolvarinChime");
  ASSERT_TRUE(signedChime);
  EXPECT_TRUE(signedChime->URLForResource("opening", "wav")) << "still flat once signed";
  EXPECT_FALSE(bundle->resourceBundle("Missing"));
  // A file, a missing path and a non-file URL give no bundle.
  EXPECT_FALSE(Bundle::bundleWithPath((dir / "Tolvarin.app/Contents/Resources/main.jsbundle").string()))
      << "a file is no bundle";
  EXPECT_FALSE(Bundle::bundleWithPath((dir / "missing").string()));
  EXPECT_FALSE(Bundle::bundleWithURL(*platform::URL::fromString("https://h/Tolvarin.app/")));
}

TEST(Bundle, ResourceNamesCannotLeaveTheResourcesFolder) {
  TempDir dir;
  makeAppBundle(dir / "Tolvarin.app", makeInfoPlist(Format::xml));
  writeFile(dir / "outside.wav", "outside");
  auto bundle = Bundle::bundleWithPath((dir / "Tolvarin.app").string());
  ASSERT_TRUE(bundle);
  // Each of these reaches outside Resources or is no plain name: parent steps in the name or
  // subfolder, a name of .. or empty, a slash in the extension, and an empty subfolder component.
  EXPECT_FALSE(bundle->URLForResource("../../../outside", "wav"));
  EXPECT_FALSE(bundle->URLForResource("outside", "wav", "../../.."));
  EXPECT_FALSE(bundle->URLForResource("..", ""));
  EXPECT_FALSE(bundle->URLForResource("", "wav"));
  EXPECT_FALSE(bundle->URLForResource("opening", "wav/x"));
  EXPECT_FALSE(bundle->URLForResource("effect-1", "wav", "sounds//deep"));
  // A plain lookup still succeeds, so the refusals above do not come from a broken bundle.
  EXPECT_TRUE(bundle->URLForResource("opening", "wav"));
}

TEST(Bundle, MainBundleIsTwoLevelsAboveTheExecutableFolderAndReplaceable) {
  // Clearing the override brings back the default main bundle.
  Bundle::setMainBundle(nullptr);
  auto main = Bundle::mainBundle();
  ASSERT_TRUE(main);
  fs::path executable = fs::read_symlink("/proc/self/exe");
  // Three parent_path calls go from the executable to its folder, to that folder's parent, to the
  // bundle root.
  EXPECT_EQ(main->bundlePath(), executable.parent_path().parent_path().parent_path().string());
  // bundleForClass gives the main bundle here.
  EXPECT_EQ(Bundle::bundleForClass<Bundle>(), main);

  TempDir dir;
  makeAppBundle(dir / "Tolvarin.app", makeInfoPlist(Format::binary));
  // An explicit main bundle replaces the default until cleared.
  Bundle::setMainBundle(Bundle::bundleWithPath((dir / "Tolvarin.app").string()));
  EXPECT_EQ(Bundle::mainBundle()->bundleIdentifier(), "com.tolvarin.mac");
  Bundle::setMainBundle(nullptr);
  EXPECT_EQ(Bundle::mainBundle()->bundlePath(), main->bundlePath());
}

TEST(PlistValue, ReadsTopLevelDictionaryFromFile) {
  TempDir dir;
  writeFile(dir / "Info.plist", makeInfoPlist(Format::binary));
  writeFile(dir / "array.plist",
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>");
  auto dictionary = PlistValue::dictionaryFromFile((dir / "Info.plist").string());
  ASSERT_TRUE(dictionary);
  EXPECT_EQ(dictionary->at("CFBundleVersion").stringValue(), "11");
  // dictionaryFromFile needs a dictionary at the top level, while fromFile reads the array file; a
  // missing file gives none.
  EXPECT_FALSE(PlistValue::dictionaryFromFile((dir / "array.plist").string()));
  EXPECT_TRUE(PlistValue::fromFile((dir / "array.plist").string()));
  EXPECT_FALSE(PlistValue::dictionaryFromFile((dir / "missing.plist").string()));
}

}  // namespace
