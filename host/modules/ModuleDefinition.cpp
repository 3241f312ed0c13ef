/*
 * Builds a module definition through chained setters, each of which returns the definition. Event
 * names stay unique, in the order they were first seen. Functions stay unique by name: a later
 * definition replaces an earlier one in its original position. Lookups are linear scans.
 */
#include "host/modules/ModuleDefinition.h"

#include <algorithm>

namespace host {

ModuleDefinition& ModuleDefinition::name(std::string moduleName) {
  name_ = std::move(moduleName);
  return *this;
}

ModuleDefinition& ModuleDefinition::events(std::vector<std::string> eventNames) {
  // Duplicates within one call are dropped too, because listsEvent sees the names already pushed.
  // For example, with "b" already listed, events({"a","b","a"}) leaves ["b","a"].
  for (auto& e : eventNames) {
    if (!listsEvent(e)) events_.push_back(std::move(e));
  }
  return *this;
}

// Each hook setter replaces any earlier hook rather than adding to it.
ModuleDefinition& ModuleDefinition::onCreate(std::function<void()> hook) {
  onCreate_ = std::move(hook);
  return *this;
}

ModuleDefinition& ModuleDefinition::onDestroy(std::function<void()> hook) {
  onDestroy_ = std::move(hook);
  return *this;
}

ModuleDefinition& ModuleDefinition::onAppBecomesActive(std::function<void()> hook) {
  onAppBecomesActive_ = std::move(hook);
  return *this;
}

ModuleDefinition& ModuleDefinition::function(std::string functionName, std::vector<ArgumentType> arguments,
                                             FunctionDefinition::SyncBody body) {
  FunctionDefinition f;
  f.name = std::move(functionName);
  f.arguments = std::move(arguments);
  f.syncBody = std::move(body);
  add(std::move(f));
  return *this;
}

ModuleDefinition& ModuleDefinition::asyncFunction(std::string functionName, std::vector<ArgumentType> arguments,
                                                  FunctionDefinition::AsyncBody body, RunQueue queue) {
  FunctionDefinition f;
  f.name = std::move(functionName);
  f.arguments = std::move(arguments);
  f.isAsync = true;
  f.queue = queue;
  f.asyncBody = std::move(body);
  add(std::move(f));
  return *this;
}

bool ModuleDefinition::listsEvent(const std::string& eventName) const {
  return std::find(events_.begin(), events_.end(), eventName) != events_.end();
}

// The pointer returned points into functions_, so a later add that appends may invalidate it.
const FunctionDefinition* ModuleDefinition::findFunction(const std::string& functionName) const {
  for (const auto& f : functions_) {
    if (f.name == functionName) return &f;
  }
  return nullptr;
}

void ModuleDefinition::add(FunctionDefinition function) {
  for (auto& f : functions_) {
    if (f.name == function.name) {
      // An existing entry is replaced in place, keeping its position among the functions.
      f = std::move(function);
      return;
    }
  }
  functions_.push_back(std::move(function));
}

}  // namespace host
