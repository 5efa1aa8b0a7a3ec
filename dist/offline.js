// The offline page: probes the address it was opened for and moves on to it once it answers.
(function () {
  "use strict";

  var RETRY_MS = 15000;
  var statusLine = document.getElementById("status");
  var retryButton = document.getElementById("retry");

  // The "target" query value as a normalised http(s) address, or null.
  function targetUrl() {
    var value = new URLSearchParams(window.location.search).get("target");
    if (!value) return null;
    var url;
    try {
      url = new URL(value);
    } catch (e) {
      return null;
    }
    if (url.protocol !== "https:" && url.protocol !== "http:") return null;
    return url.href;
  }

  var target = targetUrl();
  if (target === null) {
    statusLine.textContent = "No server address configured.";
    retryButton.disabled = true;
    return;
  }

  var attempt = 0;

  function probe() {
    attempt += 1;
    retryButton.disabled = true;
    statusLine.textContent =
      attempt === 1 ? "Checking\u2026" : "Checking\u2026 (attempt " + attempt + ")";
    // An opaque answer proves the origin is up; its status does not matter.
    fetch(target, { mode: "no-cors", cache: "no-store" }).then(
      function () {
        statusLine.textContent = "Connected. Opening Corvale\u2026";
        window.location.replace(target);
      },
      function () {
        statusLine.textContent = "Still offline. Retrying in " + RETRY_MS / 1000 + "s.";
        retryButton.disabled = false;
        setTimeout(probe, RETRY_MS);
      }
    );
  }

  retryButton.addEventListener("click", probe);
  probe();
})();
