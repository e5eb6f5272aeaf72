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

  // One record per step: "download in progress", "download complete" with
  // the saved file's absolute path in "file", or "download error" with its
  // reason in "message".
  function onDownload(record) {
    var bar = el("download-bar");
    if (record.status === "download in progress") {
      if (record.length > 0) bar.value = record.percent; else bar.removeAttribute("value");
      showDownload(record.copied + (record.length > 0 ? " of " + record.length : "") + " bytes", "waiting");
    } else if (record.status === "download complete") {
      bar.value = 100;
      showDownload("Saved " + record.length + " bytes to " + (record.file || el("download-dest").value), "done");
    } else {
      bar.value = 0;
      showDownload("Download failed" + (record.message ? ": " + record.message : ""), "failed");
    }
  }

  function download() {
    if (!desk()) { showDownload("No desktop bridge", "failed"); return; }
    el("download-bar").value = 0;
    if (!el("download-url").value.trim()) {
      showDownload("Not sent: no address given", "not-sent");
      return;
    }
    showDownload("Starting\u2026", "waiting");
    desk().downloadFile(el("download-url").value, "", el("download-dest").value, "zorNetwork.onDownload");
  }

  window.zorNetwork = { onServerFound: onServerFound, onDownload: onDownload };
  el("discover").onclick = discover;
  el("web-download").onclick = download;
})();
