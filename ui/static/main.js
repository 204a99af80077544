// First page until the front end's build replaces it: shows the name and asks the native side
// for its greeting when the bridge is there.
(function () {
  "use strict";
  document.getElementById("app-name").textContent = "lirn";
  const greeting = document.getElementById("greeting");
  const bridge = window.lirn;
  if (!bridge || typeof bridge.invoke !== "function") {
    greeting.dataset.state = "no-bridge";
    return;
  }
  bridge.invoke("greet").then(
    (answer) => {
      greeting.textContent = String(answer);
      greeting.dataset.state = "answered";
    },
    (error) => {
      greeting.textContent = String(error);
      greeting.dataset.state = "error";
    },
  );
})();
