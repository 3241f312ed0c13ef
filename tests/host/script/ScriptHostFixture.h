#pragma once

// A script host with test modules, driven from the test's thread: bundles
// are written to a temporary folder, the test's main queue is pumped while
// waiting for what the script reports through Probe.report(value).

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/modules/ModuleProvider.h"
#include "host/script/ScriptHostFactory.h"
#include "platform/dispatch/MainQueue.h"
#include "tests/support/TempDir.h"

namespace host_script_tests {

// What happened, in order, from any thread.
class Journal {
 public:
  void add(std::string entry);
  std::vector<std::string> entries() const;
  size_t count(const std::string& entry) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

Journal& journal();
// Values the script sent with Probe.report(value), in order.
class Reports {
 public:
  void add(host::Value v);
  std::vector<host::Value> all() const;
  size_t size() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<host::Value> values_;
};
Reports& reports();

// Holds Probe.slow() until the test opens it.
class Gate {
 public:
  void open();
  void wait();
  void reset();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};
Gate& slowGate();

class TestDelegate final : public host::ScriptHostFactoryDelegate {
 public:
  std::optional<std::string> url;
  std::optional<std::string> bundleURL() override { return url; }
};

class TestProvider final : public host::ModuleProvider {
 public:
  std::vector<host::ModuleClass> classes;
  std::vector<host::SubscriberClass> subscribers;
  std::vector<host::ModuleClass> getModuleClasses() const override { return classes; }
  std::vector<host::SubscriberClass> getAppDelegateSubscribers() const override { return subscribers; }
};

// The default module classes: Probe, Sounds-like "Emitter", "Mirror" (also
// lists the emitter's event) and "Silent" (lists no events).
std::vector<host::ModuleClass> defaultModules();

class ScriptHostTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the bundle and starts a runtime on it with root component "main".
  std::shared_ptr<host::ScriptRuntime> run(const std::string& bundle);
  // Pumps the main queue until the script has reported n values (or 10 s).
  bool waitForReports(size_t n);
  bool waitFor(const std::function<bool()>& done);
  // Evaluates source on the script thread and answers its result.
  std::pair<bool, host::Value> evaluate(const std::string& source);

  testing_support::TempDir dir_;
  std::shared_ptr<platform::MainQueue> main_;
  std::shared_ptr<TestDelegate> delegate_;
  std::shared_ptr<TestProvider> provider_;
  std::unique_ptr<host::ScriptHostFactory> factory_;
  std::shared_ptr<host::ScriptRuntime> runtime_;
};

}  // namespace host_script_tests
