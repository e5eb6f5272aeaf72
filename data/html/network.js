// The page's network panels: finding servers on the local network and
// downloading files into the application folder.
(function () {
  "use strict";

  var SEARCH_TIME = 5000;   // how long a search collects answers
  var DEFAULT_PORT = "18000";
  var found = {};
  var searchEnd = null;

  function el(id) { return document.getElementById(id); }
  function desk() { return window.zorDesk; }

  // "key=value" fields of an answer such as
  // "zor-kore-wa-desu;name=ZOR-1;address=192.168.1.20;port=18000".
  function field(text, key) {
    var match = new RegExp("(?:^|[;\\s])" + key + "=([^;\\s]*)").exec(text);
    return match ? match[1] : "";
  }

  function showSearchState(text) { el("discover-state").textContent = text; }

  // Called with "sender|answer" and the answer alone, once per new answer.
  function onServerFound(senderAndAnswer, answer) {
    var sender = String(senderAndAnswer).split("|")[0];
    var server = {
      address: field(answer, "address") || sender,
      port: field(answer, "port") || DEFAULT_PORT,
      name: field(answer, "name") || sender
    };
    var key = server.address + ":" + server.port;
    if (found[key])
      return;
    found[key] = server;
    var item = document.createElement("li");
    var button = document.createElement("button");
    button.className = "server";
    button.textContent = server.name + " \u2013 " + key;
    button.title = "Fill in the connect form";
    button.onclick = function () {
      el("address").value = server.address;
      el("port").value = server.port;
      el("password").focus();
    };
    item.appendChild(button);
    el("servers").appendChild(item);
    showSearchState("Found " + Object.keys(found).length + " server(s), still looking\u2026");
  }

  function discover() {
    if (!desk()) { showSearchState("No desktop bridge"); return; }
    found = {};
    el("servers").innerHTML = "";
    showSearchState("Looking for servers\u2026");
    desk().discover("zorNetwork.onServerFound");
    clearTimeout(searchEnd);
    searchEnd = setTimeout(function () {
      var count = Object.keys(found).length;
      showSearchState(count ? "Found " + count + " server(s)." : "No server answered.");
    }, SEARCH_TIME);
  }

  // The whole text also in the tooltip, for a path longer than the line.
  function showDownload(text, outcome) {
    var state = el("download-state");
    state.textContent = text;
    state.title = text;
    state.className = zorWords.look(outcome);
  }

  // One download runs at a time: one pressed while another runs waits for
  // it, in turn, in the list below the line, where it can be taken off; the
  // line follows the running one, which Stop ends. Each that follows
  // another names how that one ended, until its own end and at it, so that
  // no end goes by unseen.
  var running = null;   // {url, dest, id} of the download whose end has not come
  var waiting = [];     // pressed while one ran, in the order pressed
  var before = "";      // the end of the download the running one followed
  var step = "";        // what the running download last told
  // Why a download pressed while one ran was not sent: the running one's
  // line says it until that one's end, which says it too.
  var refused = "";

  // What follows the running download's own words on its line.
  function after() {
    return (refused ? " \u2014 " + refused : "") + (before ? " (the download before it: " + before + ")" : "");
  }

  function showStep() {
    var next = waiting.length === 0 ? ""
      : waiting.length === 1 ? " \u2014 the next download waits for it to end"
      : " \u2014 " + waiting.length + " more downloads wait for it to end";
    showDownload(step + next + after(), "waiting");
  }

  // The waiting downloads, each with the button that takes it off.
  function showWaiting() {
    var list = el("download-waiting");
    list.innerHTML = "";
    waiting.forEach(function (asked) {
      var item = document.createElement("li");
      var what = document.createElement("span");
      what.textContent = "Waits: " + asked.url + " \u2192 " + asked.dest;
      var off = document.createElement("button");
      off.className = "take-off";
      off.textContent = "Take off";
      off.title = "Do not fetch this download";
      off.onclick = function () {
        var at = waiting.indexOf(asked);
        if (at < 0) return;
        waiting.splice(at, 1);
        showWaiting();
        if (running) showStep();
      };
      item.appendChild(what);
      item.appendChild(off);
      list.appendChild(item);
    });
    el("download-stop").disabled = !running;
  }

  function start(asked) {
    running = asked;
    step = "Starting\u2026";
    el("download-bar").value = 0;
    showWaiting();
    showStep();
    // The identity the bridge gives it names each of its records.
    asked.id = desk().downloadFile(asked.url, "", asked.dest, "zorNetwork.onDownload");
  }

  function stop() {
    if (running && running.id) desk().stopDownload(running.id);
  }

  // One record per step: "download in progress", "download complete" with
  // the saved file's absolute path in "file", or "download error" with its
  // reason in "message"; `id` names the download it belongs to.
  function onDownload(record, id) {
    if (id !== undefined && (!running || String(id) !== String(running.id)))
      return;
    var bar = el("download-bar");
    if (record.status === "download in progress") {
      if (record.length > 0) bar.value = record.percent; else bar.removeAttribute("value");
      step = "Received " + record.copied + (record.length > 0 ? " of " + record.length : "") + " bytes";
      showStep();
      return;
    }
    var asked = running || request();
    var end, look;
    if (record.status === "download complete") {
      bar.value = 100;
      end = "Saved " + record.length + " bytes to " + (record.file || asked.dest);
      look = "done";
    } else if (record.message === "Download stopped") {
      bar.value = 0;
      end = "Download stopped: nothing was saved, " + asked.dest + " is as it was";
      look = "not-started";
    } else {
      bar.value = 0;
      end = "Download failed" + (record.message ? ": " + zorWords.downloadFailure(record) : "");
      look = "failed";
    }
    showDownload(end + after(), look);
    running = null;
    before = "";
    refused = "";
    if (waiting.length) {
      before = end;
      start(waiting.shift());
    } else {
      showWaiting();
    }
  }

  // What the fields ask for now.
  function request() { return { url: el("download-url").value, dest: el("download-dest").value }; }

  function download() {
    if (!desk()) { showDownload("No desktop bridge", "failed"); return; }
    var asked = request();
    var why = !asked.url.trim() ? "no address given"
      : !asked.dest.trim() ? "no file name given to save as" : "";
    if (why) {
      if (running) {
        refused = "the download pressed after it was not sent: " + why;
        showStep();
        return;
      }
      el("download-bar").value = 0;
      showDownload("Not sent: " + why, "not-sent");
      return;
    }
    if (running) {
      waiting.push(asked);
      showWaiting();
      showStep();
      return;
    }
    before = "";
    refused = "";
    start(asked);
  }

  window.zorNetwork = { onServerFound: onServerFound, onDownload: onDownload };
  el("discover").onclick = discover;
  el("web-download").onclick = download;
  el("download-stop").onclick = stop;
})();
