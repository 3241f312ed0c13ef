// Tolvarin example bundle, packaged as Tolvarin.app/Contents/Resources/main.jsbundle.
// It registers the root component "main"; when the host runs it, it lists the
// native modules the host registered and prints what the harmless ones answer
// (functions that only read state). Everything goes to standard error through
// console.log.
(function () {
  "use strict";

  // Functions that only read state, by module; other functions are listed, not called.
  const probes = {
    TolvarinChime: ["isAvailable", "effects"],
    TolvarinShield: ["isAvailable", "isMac", "getState", "listApps"],
    TolvarinWidgets: ["isAvailable", "ticks"],
    TolvarinSounds: ["state"],
  };

  function describe(value) {
    if (value === undefined) return "undefined";
    try {
      return JSON.stringify(value);
    } catch (e) {
      return String(value);
    }
  }

  function probe(moduleName, module, functionName) {
    try {
      const answer = module[functionName]();
      if (answer && typeof answer.then === "function") {
        answer.then(
          (value) => console.log(`${moduleName}.${functionName}() resolved ${describe(value)}`),
          (error) => console.log(`${moduleName}.${functionName}() rejected ${error}`));
      } else {
        console.log(`${moduleName}.${functionName}() = ${describe(answer)}`);
      }
    } catch (error) {
      console.log(`${moduleName}.${functionName}() threw ${error}`);
    }
  }

  function run() {
    const names = Object.keys(NativeModules).sort();
    console.log(`Tolvarin example: ${names.length} native modules`);
    for (const name of names) {
      const module = NativeModules[name];
      const functions = Object.keys(module).filter((key) => typeof module[key] === "function" && key !== "addListener");
      console.log(`${name}: ${functions.length ? functions.join(", ") : "(name only)"}`);
      for (const functionName of probes[name] || []) {
        if (typeof module[functionName] === "function") probe(name, module, functionName);
      }
    }
    console.log("Tolvarin example: root component running");
  }

  AppRegistry.registerComponent("main", () => run);
})();
