/*
 * Exercises the view tree and its window-related parts without any backend. It covers subview
 * order and reparenting, autoresizing, window coordinates, windows registering with a scene, modal
 * presentation, titlebar options and color clamping. makeScene builds a scene straight from a
 * session and traits, so windows start at the traits' initial size.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WebView.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowScene.h"

using namespace platform;

namespace {
std::shared_ptr<WindowScene> makeScene(Size size = {800, 600}) {
  auto session =
      std::make_shared<SceneSession>(SceneConfiguration{"Default", WindowSceneSessionRoleApplication, ""}, "s1");
  WindowSceneTraits traits;
  traits.initialSize = size;
  return WindowScene::make(session, traits);
}
}  // namespace

TEST(View, SubviewsKeepOrderMoveBetweenParentsAndRefuseCycles) {
  auto root = std::make_shared<View>(Rect::make(0, 0, 100, 100));
  auto a = std::make_shared<View>();
  auto b = std::make_shared<WebView>();
  root->addSubview(a);
  root->addSubview(b);
  ASSERT_EQ(root->subviews().size(), 2u);
  EXPECT_EQ(root->subviews()[0], a);
  EXPECT_EQ(root->subviews()[1], b);
  EXPECT_EQ(a->superview(), root);

  // Adding a view that already has a parent moves it, so root drops to one subview.
  a->addSubview(b);  // moves b
  EXPECT_EQ(root->subviews().size(), 1u);
  EXPECT_EQ(b->superview(), a);

  // root sits above b through a, so this call and adding b to itself would each form a cycle. Both
  // are refused and leave the tree unchanged.
  b->addSubview(root);  // root is b's ancestor
  b->addSubview(b);
  EXPECT_TRUE(b->subviews().empty());
  EXPECT_EQ(root->superview(), nullptr);

  b->removeFromSuperview();
  EXPECT_TRUE(a->subviews().empty());
  EXPECT_EQ(b->superview(), nullptr);
  b->removeFromSuperview();  // no superview: nothing happens
}

TEST(View, AutoresizingFollowsTheSuperviewSize) {
  auto parent = std::make_shared<View>(Rect::make(0, 0, 200, 100));
  auto fill = std::make_shared<View>(parent->bounds());
  fill->setAutoresizingMask(View::FlexibleWidth | View::FlexibleHeight);
  auto fixed = std::make_shared<View>(Rect::make(10, 10, 20, 20));
  auto pinnedRight = std::make_shared<View>(Rect::make(150, 0, 50, 10));
  pinnedRight->setAutoresizingMask(View::FlexibleLeftMargin);
  for (auto& v : {fill, fixed, pinnedRight}) parent->addSubview(v);

  // Width grows by 100 and height by 150. The new 5,5 origin moves no child, since frames are in
  // parent coordinates. fill takes the full 300 by 250, fixed keeps its frame, and pinnedRight
  // moves from x 150 to 250.
  parent->setFrame(Rect::make(5, 5, 300, 250));
  EXPECT_EQ(fill->frame(), Rect::make(0, 0, 300, 250));
  EXPECT_EQ(fill->bounds(), Rect::make(0, 0, 300, 250));
  EXPECT_EQ(fixed->frame(), Rect::make(10, 10, 20, 20));
  EXPECT_EQ(pinnedRight->frame(), Rect::make(250, 0, 50, 10));

  // A nested fill follows through two levels.
  auto inner = std::make_shared<View>(fill->bounds());
  inner->setAutoresizingMask(18);
  fill->addSubview(inner);
  // Shrinking to 100 by 50 resizes fill to match. inner, which started at fill's 300 by 250
  // bounds, follows to the same size.
  parent->setFrame(Rect::make(0, 0, 100, 50));
  EXPECT_EQ(inner->frame(), Rect::make(0, 0, 100, 50));
}

TEST(View, FrameInWindowAddsTheOriginsUpToTheWindow) {
  auto scene = makeScene();
  auto window = Window::make(scene);
  auto outer = std::make_shared<View>(Rect::make(10, 20, 100, 100));
  auto inner = std::make_shared<View>(Rect::make(5, 5, 10, 10));
  window->addSubview(outer);
  outer->addSubview(inner);
  // Origins add up: outer at 10,20 plus inner at 5,5 gives 15,25, with the window at the origin.
  EXPECT_EQ(inner->frameInWindow(), Rect::make(15, 25, 10, 10));
  EXPECT_EQ(inner->window(), window);
  EXPECT_EQ(window->window(), window);
  EXPECT_EQ(std::make_shared<View>()->window(), nullptr);
}

TEST(Window, IsListedByItsSceneWhileItLivesAndFollowsTheSceneSize) {
  auto scene = makeScene({640, 480});
  auto first = Window::make(scene);
  EXPECT_EQ(first->frame(), Rect::make(0, 0, 640, 480));
  {
    auto second = Window::make(scene);
    EXPECT_EQ(scene->windows().size(), 2u);
    // Making second key takes key status from first and unhides second.
    second->makeKeyAndVisible();
    EXPECT_TRUE(second->isKeyWindow());
    EXPECT_FALSE(first->isKeyWindow());
    EXPECT_FALSE(second->isHidden());
  }
  // The scene lists a window only while it lives, so second is gone once its scope ends.
  ASSERT_EQ(scene->windows().size(), 1u);
  EXPECT_EQ(scene->windows()[0], first);

  auto controller = std::make_shared<ViewController>();
  first->setRootViewController(controller);
  // Resizing the scene resizes the window and, through it, the root controller's view.
  scene->setSize({1000, 700});
  EXPECT_EQ(first->frame(), Rect::make(0, 0, 1000, 700));
  EXPECT_EQ(controller->view()->frame(), Rect::make(0, 0, 1000, 700));
}

TEST(ViewController, PresentsOverItsWindowAndDismisses) {
  auto scene = makeScene();
  auto window = Window::make(scene);
  auto root = std::make_shared<ViewController>();
  window->setRootViewController(root);
  auto sheet = std::make_shared<ViewController>();
  sheet->setModalPresentationStyle(ModalPresentationStyle::PageSheet);

  // Presenting puts the sheet's view last among the window's subviews and links both controllers.
  root->presentViewController(sheet, true);
  EXPECT_EQ(root->presentedViewController(), sheet);
  EXPECT_EQ(sheet->presentingViewController(), root);
  EXPECT_EQ(sheet->view()->window(), window);
  EXPECT_EQ(window->subviews().back(), sheet->view());

  // A second presentation while one is up is refused.
  auto other = std::make_shared<ViewController>();
  root->presentViewController(other, true);
  EXPECT_EQ(other->presentingViewController(), nullptr);
  EXPECT_EQ(root->presentedViewController(), sheet);

  // Dismissing clears both links and removes the sheet's view, which frees root to present other.
  sheet->dismissViewControllerAnimated(true);  // the presented one asks its presenter
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(sheet->presentingViewController(), nullptr);
  EXPECT_EQ(sheet->view()->superview(), nullptr);

  root->presentViewController(other, false);
  EXPECT_EQ(other->presentingViewController(), root);
}

TEST(ViewController, RefusesToPresentFromAControllerOutsideAnyWindow) {
  auto loose = std::make_shared<ViewController>();
  auto sheet = std::make_shared<ViewController>();
  // A controller whose view is in no window cannot present, and its completion must not run.
  // Presenting a controller on itself is refused too.
  loose->presentViewController(sheet, true, [] { ADD_FAILURE() << "a refused presentation runs no completion"; });
  EXPECT_EQ(sheet->presentingViewController(), nullptr);
  EXPECT_EQ(loose->presentedViewController(), nullptr);
  loose->presentViewController(loose, true);
  EXPECT_EQ(loose->presentedViewController(), nullptr);
}

TEST(WindowScene, TitlebarAndSizeRestrictionsExistOnlyWhenTheBackendOffersThem) {
  auto session = std::make_shared<SceneSession>(SceneConfiguration{}, "s");
  auto bare = WindowScene::make(session, WindowSceneTraits{false, false});
  EXPECT_EQ(bare->titlebar(), nullptr);
  EXPECT_EQ(bare->sizeRestrictions(), nullptr);

  auto scene = makeScene();
  ASSERT_NE(scene->titlebar(), nullptr);
  EXPECT_EQ(scene->titlebar()->titleVisibility(), TitleVisibility::Visible);
  EXPECT_EQ(scene->titlebar()->toolbar(), nullptr);
  scene->titlebar()->setToolbar(std::make_shared<Toolbar>("main"));
  scene->titlebar()->setToolbar(nullptr);
  EXPECT_EQ(scene->titlebar()->toolbar(), nullptr);
  // Negative and NaN minimum dimensions are clamped to 0.
  scene->sizeRestrictions()->setMinimumSize({-5, NAN});
  EXPECT_EQ(scene->sizeRestrictions()->minimumSize(), (Size{0, 0}));
}

TEST(Color, ComponentsClampAndGiveTheirHexValue) {
  // rgb24 packs each component into 8 bits, so 30, 15 and 26 become 0x1E, 0x0F and 0x1A. Out of
  // range, 2 clamps to 1, while -1 and NaN clamp to 0.
  EXPECT_EQ(Color(30 / 255.0, 15 / 255.0, 26 / 255.0, 1).rgb24(), 0x1E0F1Au);
  EXPECT_EQ(Color(238 / 255.0, 244 / 255.0, 247 / 255.0, 1).rgb24(), 0xEEF4F7u);
  EXPECT_EQ(Color(2, -1, NAN, 1), Color(1, 0, 0, 1));
  EXPECT_EQ(Color::white(), Color(1, 1, 1, 1));
}
