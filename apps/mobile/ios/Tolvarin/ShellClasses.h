#pragma once

// Registers the classes the runtime must find by name (the application
// delegate, "SceneDelegate", the module provider), then lets the module host
// build its app-delegate subscribers, as program start does before the
// application delegate exists. Call once, at the top of main.
void registerShellClasses();
