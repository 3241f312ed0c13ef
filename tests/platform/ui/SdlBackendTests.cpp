/*
 * Runs the SDL backend against real SDL windows through the offscreen driver. The fixture wires up
 * a fresh main queue, notification center, backend and application. The backend's waiter makes the
 * queue block in SDL's event wait, so SDL events and queued work share one loop. Tests push native
 * events and pump until the expected state shows.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/SdlBackend.h"
#include "platform/ui/Window.h"

using namespace platform;

namespace {
// SDL's offscreen driver: real SDL windows without a display.
class SdlBackendTest : public ::testing::Test {
 protected:
  // The driver variable is set before the backend is made. The backend's waiter is installed
  // before Application::make, so the application starts on the SDL-aware loop.
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    queue = std::make_shared<MainQueue>();
    MainQueue::setMain(queue);
    NotificationCenter::setDefaultCenter(std::make_shared<NotificationCenter>());
    backend = SdlBackend::make();
    ASSERT_TRUE(backend) << SDL_GetError();
    queue->setWaiter(backend->waiter());
    app = Application::make(backend);
  }
  void TearDown() override {
    // Swaps in a ConditionWaiter so the queue no longer waits through the backend. Then it
    // releases the application before the backend and clears both globals set in SetUp.
    if (queue) queue->setWaiter(std::make_shared<ConditionWaiter>());
    app.reset();
    backend.reset();
    NotificationCenter::setDefaultCenter(nullptr);
    MainQueue::setMain(nullptr);
  }
  // Returns the first live window among IDs 1 to 15, or nullptr once none is open.
  SDL_Window* onlyWindow() {
    // The offscreen driver numbers windows from 1.
    for (uint32_t id = 1; id < 16; ++id) {
      if (auto* w = SDL_GetWindowFromID(id)) return w;
    }
    return nullptr;
  }

  std::shared_ptr<MainQueue> queue;
  std::shared_ptr<SdlBackend> backend;
  std::shared_ptr<Application> app;
};
}  // namespace

TEST_F(SdlBackendTest, ChromeReachesTheNativeWindow) {
  auto scene = app->connectWindowScene(SceneConfiguration{"main", WindowSceneSessionRoleApplication, ""});
  SDL_Window* window = onlyWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_STRNE(SDL_GetWindowTitle(window), "") << "a visible title shows the program's name";
  scene->titlebar()->setTitleVisibility(TitleVisibility::Hidden);
  EXPECT_STREQ(SDL_GetWindowTitle(window), "");
  scene->sizeRestrictions()->setMinimumSize({760, 560});
  int w = 0, h = 0;
  SDL_GetWindowMinimumSize(window, &w, &h);
  EXPECT_EQ(w, 760);
  EXPECT_EQ(h, 560);

  // Drawing a tree with colours runs through the renderer without trouble.
  auto root = Window::make(scene);
  root->setBackgroundColor(Color(30 / 255.0, 15 / 255.0, 26 / 255.0, 1));
  auto child = std::make_shared<View>(Rect::make(10, 10, 50, 50));
  child->setBackgroundColor(Color(1, 1, 1, 0.5));
  root->addSubview(child);
  queue->drain();

  // Disconnecting the scene destroys its native window, so no ID resolves afterwards.
  app->disconnect(scene);
  EXPECT_EQ(onlyWindow(), nullptr);
}

TEST_F(SdlBackendTest, WorkFromAnotherThreadWakesTheWaitingLoop) {
  bool ran = false;
  // The other thread has joined before any pumping starts, so pumpUntil must pick up work queued
  // while nobody was pumping.
  std::thread other([&] { queue->async([&] { ran = true; }); });
  other.join();
  EXPECT_TRUE(queue->pumpUntil([&] { return ran; }, 5));
  // run blocks until quit. The quit comes from another thread, so run returns only if that post
  // wakes SDL's wait.
  std::thread later([&] { queue->async([&] { queue->quit(); }); });
  queue->run();  // returns: the pushed wake event ended SDL's wait
  later.join();
}

TEST_F(SdlBackendTest, AQuitRequestTerminatesTheApplication) {
  app->connectWindowScene(SceneConfiguration{"main", WindowSceneSessionRoleApplication, ""});
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  queue->run();  // the quit event terminates the application, which quits the loop
  EXPECT_TRUE(app->isTerminating());
  EXPECT_TRUE(app->connectedScenes().empty());
}

TEST_F(SdlBackendTest, WindowEventsMoveTheSceneThroughItsLifecycle) {
  auto scene = app->connectWindowScene(SceneConfiguration{"main", WindowSceneSessionRoleApplication, ""});
  SDL_Window* window = onlyWindow();
  ASSERT_NE(window, nullptr);
  uint32_t id = SDL_GetWindowID(window);
  // Pushes a window event and runs the loop (which pumps SDL's events) until
  // the expected state shows.
  auto send = [&](uint8_t what, const std::function<bool()>& reached, int data1 = 0, int data2 = 0) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.windowID = id;
    event.window.event = what;
    event.window.data1 = data1;
    event.window.data2 = data2;
    SDL_PushEvent(&event);
    return queue->pumpUntil(reached, 10);
  };
  // Traced order: focus loss makes the scene ForegroundInactive, and minimizing sends the app to
  // Background. Restoring brings the scene back to ForegroundInactive, and focus returns the app
  // to Active. A 900 by 650 resize reaches scene->size(), and closing the only window terminates.
  ASSERT_EQ(app->applicationState(), ApplicationState::Active);
  EXPECT_TRUE(send(SDL_WINDOWEVENT_FOCUS_LOST,
                   [&] { return scene->activationState() == SceneActivationState::ForegroundInactive; }));
  EXPECT_TRUE(send(SDL_WINDOWEVENT_MINIMIZED, [&] { return app->applicationState() == ApplicationState::Background; }));
  EXPECT_TRUE(send(SDL_WINDOWEVENT_RESTORED,
                   [&] { return scene->activationState() == SceneActivationState::ForegroundInactive; }));
  EXPECT_TRUE(send(SDL_WINDOWEVENT_FOCUS_GAINED, [&] { return app->applicationState() == ApplicationState::Active; }));
  EXPECT_TRUE(send(
      SDL_WINDOWEVENT_SIZE_CHANGED,
      [&] {
        return scene->size() == Size{900, 650};
      },
      900, 650));
  EXPECT_TRUE(send(SDL_WINDOWEVENT_CLOSE, [&] { return app->isTerminating(); }))
      << "closing the last window ends the application";
}
