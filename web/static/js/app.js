/*
 * Corvalane: small progressive enhancements. Every page works without this file, and nothing
 * here logs or throws on pages that lack the elements it looks for.
 *
 *   data-confirm="Question?"  on a form or on a submit button: ask before submitting.
 *   data-autosubmit           on a select or checkbox: submit its form when it changes.
 *   data-copy="#element-id"   on a button: copy the value or text of that element.
 *   .subnav a[href^="#"]      the link of the current #section gets aria-current="true".
 *   [data-offline]            on the offline page: reload once the connection is back.
 *   details[data-menu]        closes on a click outside it or on Escape (the focus goes back
 *                             to its summary).
 *   .messages                 the layout's message region: a message the page arrived with is
 *                             read out by screen readers through a polite live region.
 *   [aria-invalid="true"]     the first field in error takes the focus when the page opens.
 *   form[data-scan-form]      the scanner's scan: posted in the background while the page polls
 *                             data-progress-url and draws a progress bar; then the browser
 *                             follows the post's redirect (data-done-url).
 */
(function () {
  "use strict";

  // Offline shell. Browsers offer service workers only in secure contexts (https, localhost),
  // so a phone on plain-HTTP LAN simply goes without.
  if ("serviceWorker" in navigator && window.isSecureContext) {
    window.addEventListener("load", function () {
      navigator.serviceWorker.register("/service-worker.js", { scope: "/" }).catch(function () {});
    });
  }

  document.addEventListener("submit", function (event) {
    var form = event.target;
    if (!(form instanceof HTMLFormElement)) return;
    var submitter = event.submitter || null;
    var message = (submitter && submitter.getAttribute("data-confirm")) || form.getAttribute("data-confirm");
    if (message && !window.confirm(message)) {
      event.preventDefault();
      return;
    }
    // A second click while the first post is on its way would post twice.
    if (form.classList.contains("is-busy")) {
      event.preventDefault();
      return;
    }
    if ((form.getAttribute("method") || "get").toLowerCase() === "post") form.classList.add("is-busy");
  });

  // Pages restored from the back/forward cache must accept submits again.
  window.addEventListener("pageshow", function () {
    var busy = document.querySelectorAll("form.is-busy");
    for (var i = 0; i < busy.length; i++) busy[i].classList.remove("is-busy");
  });

  document.addEventListener("change", function (event) {
    var el = event.target;
    if (!el || !el.hasAttribute || !el.hasAttribute("data-autosubmit") || !el.form) return;
    if (typeof el.form.requestSubmit === "function") el.form.requestSubmit();
    else el.form.submit();
  });

  function copyText(text) {
    if (navigator.clipboard && window.isSecureContext) {
      return navigator.clipboard.writeText(text).then(function () { return true; }, function () { return false; });
    }
    var area = document.createElement("textarea");
    area.value = text;
    area.setAttribute("readonly", "");
    area.className = "sr-only";
    document.body.appendChild(area);
    area.select();
    var ok = false;
    try {
      ok = document.execCommand("copy");
    } catch (e) {
      ok = false;
    }
    document.body.removeChild(area);
    return Promise.resolve(ok);
  }

  document.addEventListener("click", function (event) {
    var target = event.target;
    if (!(target instanceof Element)) return;

    var menus = document.querySelectorAll("details[data-menu][open]");
    for (var i = 0; i < menus.length; i++) {
      if (!menus[i].contains(target)) menus[i].removeAttribute("open");
    }

    var button = target.closest("[data-copy]");
    if (!button) return;
    var source = document.querySelector(button.getAttribute("data-copy"));
    if (!source) return;
    event.preventDefault();
    var text = "value" in source && typeof source.value === "string" ? source.value : source.textContent;
    copyText(text.trim()).then(function (ok) {
      var label = button.getAttribute("data-copy-label") || button.textContent;
      button.setAttribute("data-copy-label", label);
      button.textContent = ok ? "Copied" : "Select and copy";
      window.setTimeout(function () { button.textContent = label; }, 1800);
    });
  });

  document.addEventListener("keydown", function (event) {
    if (event.key !== "Escape") return;
    var menus = document.querySelectorAll("details[data-menu][open]");
    for (var i = 0; i < menus.length; i++) {
      var summary = menus[i].querySelector("summary");
      var inside = menus[i].contains(document.activeElement);
      menus[i].removeAttribute("open");
      if (inside && summary) summary.focus();
    }
  });

  function markSubnav() {
    var links = document.querySelectorAll('.subnav a[href^="#"]');
    if (!links.length) return;
    var current = null;
    for (var i = 0; i < links.length; i++) {
      if (links[i].getAttribute("href") === window.location.hash) current = links[i];
    }
    if (!current) current = links[0];
    for (var j = 0; j < links.length; j++) {
      if (links[j] === current) links[j].setAttribute("aria-current", "true");
      else links[j].removeAttribute("aria-current");
    }
  }
  window.addEventListener("hashchange", markSubnav);
  markSubnav();

  // A live region only speaks of changes, so the message a page arrives with (after a redirect,
  // or a refused form) is copied into an empty one once the page has settled.
  var region = document.querySelector(".messages");
  if (region && region.textContent.trim()) {
    var announcer = document.createElement("div");
    announcer.className = "sr-only";
    announcer.setAttribute("aria-live", "polite");
    document.body.appendChild(announcer);
    window.setTimeout(function () { announcer.textContent = region.textContent.trim(); }, 250);
  }

  var invalid = document.querySelector('[aria-invalid="true"]');
  if (invalid && (!document.activeElement || document.activeElement === document.body)) invalid.focus();

  if (document.querySelector("[data-offline]")) {
    window.addEventListener("online", function () { window.location.reload(); });
  }
})();

// ---- Scanner: progress of a scan ------------------------------------------------------------
// The scan's post returns only when the scan has been recorded. Sent in the background, it
// leaves the page free to poll the progress address and draw the files and bytes read so far;
// once the post is answered with its redirect the browser goes there, so the page shows the new
// run and its message. A refusal (another scan running) is shown in the page's message region.
(function () {
  "use strict";

  var form = document.querySelector("form[data-scan-form]");
  if (!form || typeof window.fetch !== "function" || typeof window.URLSearchParams !== "function") return;
  var box = form.querySelector("[data-scan-progress]");
  var bar = form.querySelector("progress");
  var text = box && box.querySelector("[aria-live]");
  var button = form.querySelector('[type="submit"]');
  var progressUrl = form.getAttribute("data-progress-url");
  var doneUrl = form.getAttribute("data-done-url") || window.location.pathname;

  function bytesText(n) {
    var units = ["bytes", "kB", "MB", "GB", "TB"];
    var u = 0;
    while (n >= 1000 && u < units.length - 1) {
      n /= 1000;
      u++;
    }
    return (u === 0 ? String(n) : n.toFixed(n < 10 ? 2 : n < 100 ? 1 : 0)) + " " + units[u];
  }

  function show(state) {
    if (!box || !bar || !text || !state || !state.running) return;
    if (state.phase === "hashing" && state.bytes_to_read > 0) {
      bar.max = state.bytes_to_read;
      bar.value = Math.min(state.bytes_read, state.bytes_to_read);
      text.textContent = "Reading files: " + state.files_read + " of " + state.files_to_read + " files, " +
        bytesText(state.bytes_read) + " of " + bytesText(state.bytes_to_read) + ".";
    } else if (state.phase === "recording") {
      bar.max = 1;
      bar.value = 1;
      text.textContent = "Saving the results of " + state.files_found + " files…";
    } else if (state.phase === "walking") {
      bar.removeAttribute("value");
      text.textContent = "Looking through the folders: " + state.files_found + " files so far…";
    }
  }

  function refuse(message) {
    if (box) box.hidden = true;
    if (button) button.disabled = false;
    form.classList.remove("is-busy");
    form.removeAttribute("aria-busy");
    var region = document.querySelector(".messages");
    if (!region) return;
    region.textContent = "";
    var alert = document.createElement("div");
    alert.className = "alert alert-danger";
    alert.setAttribute("role", "alert");
    alert.textContent = message;
    region.appendChild(alert);
  }

  document.addEventListener("submit", function (event) {
    if (event.target !== form || event.defaultPrevented) return;
    event.preventDefault();
    if (box) box.hidden = false;
    if (button) button.disabled = true;
    form.setAttribute("aria-busy", "true");

    var finished = false;
    function poll() {
      if (finished || !progressUrl) return;
      fetch(progressUrl, { credentials: "same-origin", headers: { Accept: "application/json" } })
        .then(function (res) { return res.ok ? res.json() : null; })
        .then(function (state) { if (!finished) show(state); })
        .catch(function () {})
        .then(function () { if (!finished) window.setTimeout(poll, 250); });
    }
    window.setTimeout(poll, 100);

    fetch(form.action, {
      method: "POST",
      body: new URLSearchParams(new FormData(form)),
      credentials: "same-origin",
      redirect: "manual",
      headers: { Accept: "text/html" },
    }).then(function (res) {
      finished = true;
      if (res.type === "opaqueredirect" || (res.status >= 300 && res.status < 400)) {
        window.location.assign(doneUrl);
        return;
      }
      return res.text().then(function (html) {
        var page = new DOMParser().parseFromString(html, "text/html");
        var alert = page.querySelector(".messages .alert-danger");
        refuse(alert ? alert.textContent.trim() : "The scan could not be started.");
      });
    }, function () {
      finished = true;
      refuse("The connection to Corvalane was lost while the scan ran. Reload the page to see whether it finished.");
    });
  });
})();

/*
 * Long posts with progress. Self-contained: it shares nothing with the block above except the
 * "is-busy" class that block puts on a posting form.
 *
 *   form[data-progress="/url"]   the post is sent in the background (the page stays usable and
 *                                says what happens); meanwhile the JSON at /url is polled every
 *                                half second: {"running", "done", "total", "text"}. When the
 *                                post has its answer, the page goes where the answer went (the
 *                                redirect the plain post would have followed).
 *   data-progress-region="#id"   on the same form: the element shown while the post runs; its
 *                                <progress> gets done/total, its [data-progress-text] the text.
 * Without script, or where fetch is missing, the form posts as usual.
 */
(function () {
  "use strict";
  if (!window.fetch || !window.FormData || !window.URLSearchParams) return;

  function show(region, state) {
    if (!region || !state) return;
    var bar = region.querySelector("progress");
    var text = region.querySelector("[data-progress-text]");
    if (bar && state.total > 0) {
      bar.max = state.total;
      bar.value = Math.min(state.done, state.total);
    }
    if (text && state.text) text.textContent = state.text;
  }

  document.addEventListener("submit", function (event) {
    var form = event.target;
    if (!(form instanceof HTMLFormElement) || !form.hasAttribute("data-progress")) return;
    if (event.defaultPrevented) return;
    event.preventDefault();

    var url = form.getAttribute("data-progress");
    var selector = form.getAttribute("data-progress-region");
    var region = selector ? document.querySelector(selector) : null;
    var finished = false;
    if (region) {
      region.hidden = false;
      var text = region.querySelector("[data-progress-text]");
      if (text) text.textContent = "Starting…";
    }

    function poll() {
      if (finished) return;
      window
        .fetch(url, { credentials: "same-origin", headers: { Accept: "application/json" } })
        .then(function (res) { return res.ok ? res.json() : null; })
        .then(function (state) { if (!finished) show(region, state); })
        .catch(function () {})
        .then(function () { if (!finished) window.setTimeout(poll, 500); });
    }
    window.setTimeout(poll, 250);

    window
      .fetch(form.action, {
        method: "POST",
        body: new URLSearchParams(new FormData(form)),
        credentials: "same-origin",
        redirect: "follow"
      })
      .then(function (res) {
        finished = true;
        window.location.assign(res.url || window.location.href);
      }, function () {
        // The connection broke: the page as it stands now says what became of the post.
        finished = true;
        window.location.reload();
      });
  });
})();

// ---- Player: the waveform seeks its audio ----------------------------------------------------
// A player's waveform (svg[data-waveform]) shows how far the audio has played, and a click on it
// jumps there. The audio element keeps its own controls for the keyboard.
(function () {
  "use strict";
  var players = document.querySelectorAll(".player");
  Array.prototype.forEach.call(players, function (player) {
    var svg = player.querySelector("svg[data-waveform]");
    var audio = player.querySelector("audio");
    if (!svg || !audio) return;
    var progress = svg.querySelector(".waveform-progress");
    var width = svg.viewBox && svg.viewBox.baseVal ? svg.viewBox.baseVal.width : 0;
    svg.classList.add("is-seekable");

    function show() {
      if (!progress || !width || !isFinite(audio.duration) || audio.duration <= 0) return;
      progress.setAttribute("width", String(width * Math.min(1, audio.currentTime / audio.duration)));
    }

    function seek(fraction) {
      var jump = function () {
        if (!isFinite(audio.duration) || audio.duration <= 0) return;
        audio.currentTime = fraction * audio.duration;
        show();
      };
      if (audio.readyState >= 1) jump();
      else {
        audio.addEventListener("loadedmetadata", jump, { once: true });
        audio.load();
      }
    }

    svg.addEventListener("click", function (event) {
      var box = svg.getBoundingClientRect();
      if (box.width <= 0) return;
      seek(Math.max(0, Math.min(1, (event.clientX - box.left) / box.width)));
    });
    audio.addEventListener("timeupdate", show);
    audio.addEventListener("seeked", show);
  });
})();
