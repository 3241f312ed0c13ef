/*
 * Tests that a now-playing center holds one optional property dictionary, and that each set swaps
 * in the whole dictionary rather than merging into it. The typed readers answer only when the
 * stored entry has the matching type. Listeners run after the new value is stored, and the
 * process-wide default center can be swapped in and reset.
 */
#include <gtest/gtest.h>

#include "platform/media/NowPlayingInfoCenter.h"

using namespace platform;

TEST(NowPlayingInfoCenter, SetReplacesTheWholeDictionaryAndNoneClearsIt) {
  NowPlayingInfoCenter center;
  EXPECT_FALSE(center.nowPlayingInfo().has_value());
  center.setNowPlayingInfo(
      NowPlayingInfo{{MediaItemPropertyTitle, std::string("Rain")}, {NowPlayingInfoPropertyPlaybackRate, 1.0}});
  // The second set drops the title and the rate, so the stored size goes from 2 to 1.
  center.setNowPlayingInfo(NowPlayingInfo{{MediaItemPropertyArtist, std::string("Tolvarin")}});
  auto info = center.nowPlayingInfo();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->size(), 1u) << "a set replaces, it does not merge";
  EXPECT_EQ(nowPlayingString(*info, MediaItemPropertyArtist), "Tolvarin");
  EXPECT_FALSE(nowPlayingString(*info, MediaItemPropertyTitle).has_value());
  center.setNowPlayingInfo(std::nullopt);
  EXPECT_FALSE(center.nowPlayingInfo().has_value());
}

TEST(NowPlayingInfoCenter, TypedReadersAnswerOnlyForTheirType) {
  NowPlayingInfo info{{MediaItemPropertyTitle, std::string("x")}, {MediaItemPropertyPlaybackDuration, 600.0}};
  EXPECT_EQ(nowPlayingNumber(info, MediaItemPropertyPlaybackDuration), 600.0);
  // The title holds a string, so the number reader answers none; likewise the duration's double
  // gives no string.
  EXPECT_FALSE(nowPlayingNumber(info, MediaItemPropertyTitle).has_value());
  EXPECT_FALSE(nowPlayingString(info, MediaItemPropertyPlaybackDuration).has_value());
  // A key that is absent also answers none, not zero.
  EXPECT_FALSE(nowPlayingNumber(info, NowPlayingInfoPropertyElapsedPlaybackTime).has_value());
}

TEST(NowPlayingInfoCenter, ListenersHearEverySetInOrderUntilRemoved) {
  NowPlayingInfoCenter center;
  std::vector<bool> heard;
  auto token = center.addListener([&](const std::optional<NowPlayingInfo>& info) {
    heard.push_back(info.has_value());
    // Reading the center back inside the callback shows the value is stored before listeners are
    // told.
    EXPECT_EQ(center.nowPlayingInfo().has_value(), info.has_value()) << "the center already holds the new value";
  });
  // An empty dictionary is still a value and is heard as true; the two none sets in a row are both
  // reported, with no skipping of repeats, which gives {true, false, false}.
  center.setNowPlayingInfo(NowPlayingInfo{});
  center.setNowPlayingInfo(std::nullopt);
  center.setNowPlayingInfo(std::nullopt);
  center.removeListener(token);
  center.setNowPlayingInfo(NowPlayingInfo{});
  EXPECT_EQ(heard, (std::vector<bool>{true, false, false}));
}

TEST(NowPlayingInfoCenter, DefaultCenterCanBeReplaced) {
  auto mine = std::make_shared<NowPlayingInfoCenter>();
  NowPlayingInfoCenter::setDefaultCenter(mine);
  EXPECT_EQ(&NowPlayingInfoCenter::defaultCenter(), mine.get());
  // Resetting with nullptr only has to make the default something other than the replaced center.
  NowPlayingInfoCenter::setDefaultCenter(nullptr);
  EXPECT_NE(&NowPlayingInfoCenter::defaultCenter(), mine.get());
}
