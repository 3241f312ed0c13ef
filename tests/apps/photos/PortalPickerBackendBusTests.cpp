// The portal backend against a real private bus with a stand-in portal on it.

#include <gtest/gtest.h>

#include <optional>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/photos/PortalPickerBackend.h"
#include "tests/apps/photos/StandInPortal.h"
#include "tests/support/PrivateBus.h"

using namespace platform;

namespace {

constexpr double kCrossProcessLimit = 30;  // seconds of wall time for bus round trips

// One pick's answers as the backend hands them over.
struct Asked {
  int answers = 0;
  bool allOnMain = true;
  std::optional<PickerOutcome> outcome;
};

using Kind = PickerOutcome::Kind;

class PortalPickerBackendOnABus : public ::testing::Test {
 protected:
  void SetUp() override {
    queue_ = std::make_shared<MainQueue>(std::make_shared<ManualClock>());
    MainQueue::setMain(queue_);
    ASSERT_TRUE(bus_.running()) << bus_.log();
  }
  void TearDown() override { MainQueue::setMain(nullptr); }

  void servePortal() {
    portal_ = std::make_unique<StandInPortal>(bus_.address());
    ASSERT_TRUE(portal_->ready());
  }

  std::shared_ptr<Asked> pick(PortalPickerBackend& backend, PickerConfiguration configuration,
                              const std::string& title = "Choose a Photo", const std::string& parentWindow = "") {
    auto asked = std::make_shared<Asked>();
    backend.pick(configuration, title, parentWindow, [asked](PickerOutcome outcome) {
      asked->answers++;
      asked->allOnMain = asked->allOnMain && MainQueue::main().isCurrentThread();
      asked->outcome = std::move(outcome);
    });
    return asked;
  }

  bool waitFor(const std::shared_ptr<Asked>& asked) {
    return queue_->pumpUntil([&] { return asked->answers > 0; }, kCrossProcessLimit);
  }

  bool waitForCalls(size_t count) {
    return queue_->pumpUntil([&] { return portal_->callCount() >= count; }, kCrossProcessLimit);
  }

  static PickerConfiguration images(int selectionLimit = 1) {
    PickerConfiguration configuration;
    configuration.filter = PickerFilter::images;
    configuration.selectionLimit = selectionLimit;
    configuration.preferredAssetRepresentationMode = PickerAssetRepresentationMode::current;
    return configuration;
  }

  testing_support::PrivateBus bus_;
  std::unique_ptr<StandInPortal> portal_;
  std::shared_ptr<MainQueue> queue_;
};

template <typename T>
std::optional<T> optionOf(const StandInPortal::Call& call, const std::string& key) {
  auto found = call.options.find(key);
  if (found == call.options.end() || !found->second.containsValueOfType<T>()) return std::nullopt;
  return found->second.get<T>();
}

using FilterRule = sdbus::Struct<uint32_t, std::string>;
using Filter = sdbus::Struct<std::string, std::vector<FilterRule>>;

}  // namespace

TEST_F(PortalPickerBackendOnABus, HandsOverWhatThePortalAnswersOnTheMainQueueOnce) {
  servePortal();
  using Answer = StandInPortal::Answer;
  struct Case {
    const char* name;
    PickerFilter filter;
    int selectionLimit;
    Answer answer;
    int times;  // Responses the portal sends for the one request
    std::string error;
    Kind kind;
    std::vector<std::string> paths;
  };
  const std::vector<Case> cases = {
      {"one file",
       PickerFilter::images,
       1,
       {0, {"file:///home/user/photo.jpg"}},
       1,
       {},
       Kind::picked,
       {"/home/user/photo.jpg"}},
      {"percent escapes",
       PickerFilter::images,
       1,
       {0, {"file:///home/user/My%20Photos/caf%C3%A9%231.jpg"}},
       1,
       {},
       Kind::picked,
       {"/home/user/My Photos/caf\xC3\xA9#1.jpg"}},
      {"several files",
       PickerFilter::images,
       0,
       {0, {"file:///p/a.jpg", "file:///p/b.png", "file:///p/c.heic"}},
       1,
       {},
       Kind::picked,
       {"/p/a.jpg", "/p/b.png", "/p/c.heic"}},
      {"several files, any kind",
       PickerFilter::any,
       3,
       {0, {"file:///p/a.txt", "file:///p/b.jpg"}},
       1,
       {},
       Kind::picked,
       {"/p/a.txt", "/p/b.jpg"}},
      {"only local files",
       PickerFilter::images,
       0,
       {0, {"https://example.com/x.jpg", "file:///tmp/y.png"}},
       1,
       {},
       Kind::picked,
       {"/tmp/y.png"}},
      {"nothing local", PickerFilter::images, 1, {0, {"https://example.com/x.jpg"}}, 1, {}, Kind::cancelled, {}},
      {"no uris", PickerFilter::images, 1, {0, {}}, 1, {}, Kind::cancelled, {}},
      {"cancelled", PickerFilter::images, 1, {1, {"file:///home/user/photo.jpg"}}, 1, {}, Kind::cancelled, {}},
      {"ended otherwise", PickerFilter::images, 1, {2, {}}, 1, {}, Kind::dismissed, {}},
      {"sent twice", PickerFilter::images, 1, {0, {"file:///once.jpg"}}, 2, {}, Kind::picked, {"/once.jpg"}},
      {"refused",
       PickerFilter::images,
       1,
       {0, {"file:///never.jpg"}},
       1,
       "org.freedesktop.DBus.Error.AccessDenied",
       Kind::cancelled,
       {}},
  };

  PortalPickerBackend backend(bus_.address());
  std::vector<std::shared_ptr<Asked>> asks;
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    portal_->behave({c.answer, c.times, c.error});
    PickerConfiguration configuration = images(c.selectionLimit);
    configuration.filter = c.filter;
    std::string title = std::string("Choose: ") + c.name;
    // The chooser sits over the window it is given (or none).
    std::string parentWindow = i % 2 ? "x11:" + std::to_string(4000 + i) : "";
    auto asked = pick(backend, configuration, title, parentWindow);
    asks.push_back(asked);
    ASSERT_TRUE(waitFor(asked));
    EXPECT_TRUE(asked->allOnMain);
    EXPECT_EQ(asked->outcome->kind, c.kind);
    EXPECT_EQ(asked->outcome->paths, c.paths);

    // What the backend asked the portal for.
    auto calls = portal_->calls();
    ASSERT_EQ(calls.size(), i + 1);
    const auto& call = calls.back();
    EXPECT_EQ(call.parentWindow, parentWindow);
    EXPECT_EQ(call.title, title);
    auto token = optionOf<std::string>(call, "handle_token");
    ASSERT_TRUE(token);
    EXPECT_FALSE(token->empty());
    for (size_t j = 0; j + 1 < calls.size(); ++j) {
      EXPECT_NE(optionOf<std::string>(calls[j], "handle_token"), token) << "a token is used once";
    }
    EXPECT_EQ(optionOf<bool>(call, "multiple"), c.selectionLimit != 1);
    auto filters = optionOf<std::vector<Filter>>(call, "filters");
    if (c.filter == PickerFilter::images) {
      Filter imagesOnly{std::string("Images"), std::vector<FilterRule>{FilterRule{1u, std::string("image/*")}}};
      ASSERT_TRUE(filters);
      EXPECT_EQ(*filters, std::vector<Filter>{imagesOnly});
      EXPECT_EQ(optionOf<Filter>(call, "current_filter"), imagesOnly);
    } else {
      EXPECT_FALSE(filters);
      EXPECT_FALSE(optionOf<Filter>(call, "current_filter"));
    }
  }

  // A last pick on the same connection: any late second answer to an earlier
  // pick would reach the main queue before this one's.
  portal_->behave({StandInPortal::Answer{1, {}}, 1, {}});
  auto last = pick(backend, images());
  ASSERT_TRUE(waitFor(last));
  for (size_t i = 0; i < asks.size(); ++i) EXPECT_EQ(asks[i]->answers, 1) << cases[i].name;
}

TEST_F(PortalPickerBackendOnABus, EachAnswerReachesThePickThatAskedWhenThePortalAnswersLater) {
  servePortal();
  portal_->behave({std::nullopt, 1, {}});  // hold every request
  PortalPickerBackend backend(bus_.address());
  auto first = pick(backend, images());
  ASSERT_TRUE(waitForCalls(1));
  auto second = pick(backend, images(0));
  ASSERT_TRUE(waitForCalls(2));
  auto calls = portal_->calls();
  ASSERT_NE(calls[0].handle, calls[1].handle);

  portal_->respond(calls[1].handle, {0, {"file:///second/a.jpg", "file:///second/b.jpg"}});
  ASSERT_TRUE(waitFor(second));
  EXPECT_EQ(first->answers, 0);
  portal_->respond(calls[0].handle, {0, {"file:///first.jpg"}});
  ASSERT_TRUE(waitFor(first));

  EXPECT_TRUE(first->allOnMain && second->allOnMain);
  EXPECT_EQ(first->outcome->kind, Kind::picked);
  EXPECT_EQ(first->outcome->paths, std::vector<std::string>{"/first.jpg"});
  EXPECT_EQ(second->outcome->kind, Kind::picked);
  EXPECT_EQ(second->outcome->paths, (std::vector<std::string>{"/second/a.jpg", "/second/b.jpg"}));
  EXPECT_EQ(first->answers, 1);
  EXPECT_EQ(second->answers, 1);
}

// A chooser still open when the backend goes away is answered as a cancel,
// on the main queue, once; a later Response from the portal reaches no one.
TEST_F(PortalPickerBackendOnABus, APickStillOpenWhenTheBackendGoesIsAnsweredAsACancel) {
  servePortal();
  portal_->behave({std::nullopt, 1, {}});  // hold every request
  std::shared_ptr<Asked> open;
  std::string handle;
  {
    PortalPickerBackend backend(bus_.address());
    open = pick(backend, images());
    ASSERT_TRUE(waitForCalls(1));
    handle = portal_->calls()[0].handle;
  }
  ASSERT_TRUE(waitFor(open));
  // The backend asked the portal to take the dialog away.
  ASSERT_TRUE(queue_->pumpUntil([&] { return !portal_->closed().empty(); }, kCrossProcessLimit));
  EXPECT_EQ(portal_->closed(), std::vector<std::string>{handle});
  portal_->respond(handle, {0, {"file:///late.jpg"}});
  queue_->drain();
  EXPECT_EQ(open->answers, 1);
  EXPECT_TRUE(open->allOnMain);
  EXPECT_EQ(open->outcome->kind, Kind::cancelled);
  EXPECT_TRUE(open->outcome->paths.empty());
}

// The whole bus going away (the session ends, its daemon dies) is no
// reason to end the process: an open chooser is answered as a cancel, and
// so is every later pick.
TEST_F(PortalPickerBackendOnABus, ABusThatGoesAwayAnswersOpenAndLaterPicksAsACancel) {
  servePortal();
  portal_->behave({std::nullopt, 1, {}});  // hold every request
  PortalPickerBackend backend(bus_.address());
  auto open = pick(backend, images());
  ASSERT_TRUE(waitForCalls(1));
  bus_.kill();
  ASSERT_TRUE(waitFor(open));
  EXPECT_EQ(open->answers, 1);
  EXPECT_TRUE(open->allOnMain);
  EXPECT_EQ(open->outcome->kind, Kind::cancelled);

  auto later = pick(backend, images());
  ASSERT_TRUE(waitFor(later));
  EXPECT_EQ(later->outcome->kind, Kind::cancelled);
  portal_.reset();
}

// The bus carries only valid UTF-8: a title holding a lone surrogate (as
// script text may) reaches the portal with U+FFFD in its place.
TEST_F(PortalPickerBackendOnABus, ATitleThatIsNoValidUTF8ReachesThePortalMadeValid) {
  servePortal();
  portal_->behave({StandInPortal::Answer{1, {}}, 1, {}});
  PortalPickerBackend backend(bus_.address());
  auto asked = pick(backend, images(), "Rain \xED\xA0\xBC", "x11:\xFF");
  ASSERT_TRUE(waitFor(asked));
  ASSERT_EQ(portal_->callCount(), 1u);
  EXPECT_EQ(portal_->calls()[0].title, "Rain \xEF\xBF\xBD");
  EXPECT_EQ(portal_->calls()[0].parentWindow, "x11:\xEF\xBF\xBD");
}

// A portal that leaves the bus while its chooser is open never answers it:
// the pick is answered as a cancel, and the next pick asks again.
TEST_F(PortalPickerBackendOnABus, APortalThatLeavesTheBusLeavesNoPickUnanswered) {
  servePortal();
  portal_->behave({std::nullopt, 1, {}});  // hold every request
  PortalPickerBackend backend(bus_.address());
  auto open = pick(backend, images());
  ASSERT_TRUE(waitForCalls(1));
  portal_.reset();  // its name leaves the bus
  ASSERT_TRUE(waitFor(open));
  EXPECT_EQ(open->outcome->kind, Kind::cancelled);
  EXPECT_TRUE(open->allOnMain);

  servePortal();
  portal_->behave({StandInPortal::Answer{0, {"file:///again.jpg"}}, 1, {}});
  auto again = pick(backend, images());
  ASSERT_TRUE(waitFor(again));
  EXPECT_EQ(again->outcome->paths, std::vector<std::string>{"/again.jpg"});
  EXPECT_EQ(open->answers, 1);
}

TEST_F(PortalPickerBackendOnABus, AResponseFromAnyoneButThePortalIsNotHeard) {
  servePortal();
  portal_->behave({std::nullopt, 1, {}});
  PortalPickerBackend backend(bus_.address());
  auto asked = pick(backend, images());
  ASSERT_TRUE(waitForCalls(1));
  std::string handle = portal_->calls()[0].handle;

  // Another client of the bus sends a Response on the request object.
  auto stranger = sdbus::createSessionBusConnectionWithAddress(bus_.address());
  auto forged = sdbus::createObject(*stranger, handle);
  forged->emitSignal("Response")
      .onInterface("org.freedesktop.portal.Request")
      .withArguments(uint32_t{0}, std::map<std::string, sdbus::Variant>{
                                      {"uris", sdbus::Variant(std::vector<std::string>{"file:///etc/shadow"})}});
  // Once the bus answers the stranger, it has routed the forged signal, so
  // whatever it delivers of it comes before the portal's own answer.
  auto bus = sdbus::createProxy(*stranger, "org.freedesktop.DBus", "/org/freedesktop/DBus");
  std::string id;
  bus->callMethod("GetId").onInterface("org.freedesktop.DBus").storeResultsTo(id);
  EXPECT_FALSE(id.empty());

  portal_->respond(handle, {1, {}});
  ASSERT_TRUE(waitFor(asked));
  EXPECT_EQ(asked->answers, 1);
  EXPECT_EQ(asked->outcome->kind, Kind::cancelled);
  EXPECT_TRUE(asked->outcome->paths.empty());
}

TEST_F(PortalPickerBackendOnABus, APortalNobodyServesAnswersAsACancel) {
  PortalPickerBackend backend(bus_.address());
  auto asked = pick(backend, images());
  ASSERT_TRUE(waitFor(asked));
  EXPECT_TRUE(asked->allOnMain);
  EXPECT_EQ(asked->answers, 1);
  EXPECT_EQ(asked->outcome->kind, Kind::cancelled);
  EXPECT_TRUE(asked->outcome->paths.empty());
}
