// The server tools of the page: configuration transfers, file copy, plugin
// installation, folders and files, command lines, database MD5 and serial,
// messages between managers and log windows. The manager answers through the
// functions of window.zorServer, named in each request.
(function () {
  "use strict";

  // Every manager's page listens under this sender key; a message is
  // "managers|<name>|<text>".
  var CHANNEL = "managers";

  function el(id) { return document.getElementById(id); }
  function desk() { return window.zorDesk; }

  function say(id, text, look) {
    var out = el(id);
    out.textContent = text;
    out.className = "out" + (look ? " " + look : "");
  }

  // Runs a request when the bridge is there; otherwise says why not. A lost
  // link may still count as connected in the manager until it is started
  // again, but nothing sent on it is answered: the page's own link state
  // decides.
  function withDesk(outId, run) {
    if (!desk()) { say(outId, "No desktop bridge", "failed"); return; }
    if (window.zorPage && zorPage.linkState() === "lost") {
      say(outId, "Not sent: the link to the server is lost", "failed");
      return;
    }
    if (desk().ZORIsConnected() !== "true") { say(outId, "Not connected to a server", "failed"); return; }
    run(desk());
  }

  // The answer boxes whose request is under way ("waiting"), or whose
  // request the link took with it ("ended": its late answer is dropped).
  var requests = {};
  function awaitAnswer(outId) { requests[outId] = "waiting"; }
  // False for the late answer of a request that has ended.
  function takeAnswer(outId) {
    var ended = requests[outId] === "ended";
    delete requests[outId];
    return !ended;
  }

  function percentOf(record) {
    var percent = Number(record.GetPercentage);
    return isFinite(percent) ? Math.max(0, Math.min(100, percent)) : 0;
  }

  function addItem(listId, text, look) {
    var item = document.createElement("li");
    item.textContent = text;
    if (look) item.className = look;
    el(listId).appendChild(item);
    el(listId).scrollTop = el(listId).scrollHeight;   // the newest shows as it arrives
    return item;
  }

  var server = {
    // A transfer record: the end is read from the record alone.
    onTransfer: function (record) {
      el("transfer-progress").value = percentOf(record);
      if (record.IsEnd !== "true") {
        say("transfer-state", "In progress: " + percentOf(record).toFixed(0) + " %");
      } else if (Number(record.GetError) !== 0) {
        say("transfer-state", "Failed: " + (record.GetInfo || ("error " + record.GetError)), "failed");
      } else {
        say("transfer-state", "Done" + (record.GetInfo ? ": " + record.GetInfo : ""), "done");
      }
    },

    onCopy: function (report) {
      switch (report.status) {
      case "copy in progress":
        el("copy-progress").value = report.percent || 0;
        say("copy-state", "Copying: " + (report.copied || 0) + " of " + (report.length || 0) + " bytes");
        break;
      case "MD5 verify":
        el("copy-progress").value = 100;
        say("copy-state", "Checking the copy");
        break;
      case "complete":
        el("copy-progress").value = 100;
        say("copy-state", "Copy complete", "done");
        break;
      case "MD5 Error":
        say("copy-state", "The copy on the server differs from the file (MD5 Error)", "failed");
        break;
      default:
        say("copy-state", "Copy failed: " + (report.info || report.status), "failed");
      }
    },

    // Every report of an installation is one step of its list.
    onPluginStatus: function (report) {
      var text = report.status;
      if (report.status === "copy in progress" && report.percent !== undefined)
        text += " (" + Number(report.percent).toFixed(0) + " %)";
      if (report.status === "error")
        text = "failed: " + report.info;
      addItem("plugin-steps", text, report.status === "error" || report.status === "MD5 Error" ? "failed" : "");
    },
    onPluginDone: function (report) {
      addItem("plugin-steps", report.status, "done");
    },

    onFiles: function (info) {
      if (takeAnswer("files-answer")) say("files-answer", info || "(no answer text)");
    },
    onCommand: function (info) {
      if (takeAnswer("command-answer")) say("command-answer", info || "(no answer text)");
    },
    onDatabaseMd5: function (md5) {
      if (takeAnswer("db-md5-answer")) say("db-md5-answer", "Database MD5: " + md5);
    },
    onSerial: function (serial) {
      if (takeAnswer("serial-answer")) say("serial-answer", "Serial: " + serial);
    },

    // The link is gone (or started again): what waits for an answer gets
    // none.
    endWaiting: function (why) {
      for (var outId in requests) {
        if (requests[outId] !== "waiting") continue;
        requests[outId] = "ended";
        say(outId, "No answer: " + why, "failed");
      }
    },

    onMessage: function (data) {
      var parts = data.split("|");
      if (parts.length < 3 || parts[0] !== CHANNEL) return;
      var text = parts.slice(2).join("|");
      if (!text) return;
      addItem("messages-list", parts[1] + ": " + text);
    }
  };
  window.zorServer = server;

  el("upload").onclick = function () {
    withDesk("transfer-state", function (d) {
      el("transfer-progress").value = 0;
      var answer = d.ZORUpload(el("upload-path").value, "zorServer.onTransfer");
      say("transfer-state", answer ? answer : "Upload started", answer ? "failed" : "");
    });
  };
  el("download").onclick = function () {
    withDesk("transfer-state", function (d) {
      el("transfer-progress").value = 0;
      var answer = d.ZORDownload(el("download-path").value, "zorServer.onTransfer");
      say("transfer-state", answer ? answer : "Download started", answer ? "failed" : "");
    });
  };

  el("copy").onclick = function () {
    withDesk("copy-state", function (d) {
      el("copy-progress").value = 0;
      var local = el("copy-local").value;
      var name = el("copy-server").value || local.split("/").pop();
      var started = d.ZORCopyFile(local, name, "zorServer.onCopy");
      // Not started: a missing file, or a copy that still runs (its report
      // follows).
      say("copy-state", started ? "Copy started" : "Copy not started: " + local, started ? "" : "failed");
    });
  };

  el("plugin-install").onclick = function () {
    withDesk("copy-state", function (d) {
      el("plugin-steps").innerHTML = "";
      addItem("plugin-steps", "started");
      d.ZORInstallPlugin(el("plugin-archive").value, el("plugin-path").value,
                         "zorServer.onPluginStatus", "zorServer.onPluginDone");
    });
  };

  el("folder-create").onclick = function () {
    withDesk("files-answer", function (d) {
      awaitAnswer("files-answer");
      d.ZORCreateFolder(el("files-path").value, "zorServer.onFiles");
    });
  };
  // The server deletes a folder with everything in it, and none of its
  // answers tells beforehand whether a folder holds anything: ask every time.
  el("folder-delete").onclick = function () {
    withDesk("files-answer", function (d) {
      var path = el("files-path").value;
      if (!window.confirm("Delete the folder \"" + path + "\" on the server, with everything in it?")) {
        say("files-answer", "Not deleted: " + path);
        return;
      }
      awaitAnswer("files-answer");
      d.ZORDeleteFolder(path, "zorServer.onFiles");
    });
  };
  el("file-delete").onclick = function () {
    withDesk("files-answer", function (d) {
      awaitAnswer("files-answer");
      d.ZORDeleteFile(el("files-path").value, "zorServer.onFiles");
    });
  };

  el("command-run").onclick = function () {
    withDesk("command-answer", function (d) {
      say("command-answer", "Running...");
      awaitAnswer("command-answer");
      d.ZORExecute(el("command-line").value, "zorServer.onCommand");
    });
  };

  el("db-md5").onclick = function () {
    withDesk("db-md5-answer", function (d) {
      awaitAnswer("db-md5-answer");
      d.ZORDatabaseMD5("zorServer.onDatabaseMd5");
    });
  };
  el("serial").onclick = function () {
    withDesk("serial-answer", function (d) {
      awaitAnswer("serial-answer");
      d.ZORSerial("zorServer.onSerial");
    });
  };
  el("log-open").onclick = function () {
    if (desk()) desk().LogWindow(el("log-component").value || "*", "component");
  };

  el("message-send").onclick = function () {
    withDesk("message-state", function (d) {
      var text = el("message-text").value;
      if (!text) return;
      var sent = d.ZORMessageSend(CHANNEL + "|" + (el("message-from").value || "Manager") + "|" + text,
                                  "zorServer.onMessage");
      say("message-state", sent ? "Sent" : "Not sent: no link", sent ? "" : "failed");
      if (sent) el("message-text").value = "";
    });
  };

  // Messages of the channel reach this page from the start, before it has
  // sent one: with no link yet this only records the callback.
  if (desk() && desk().ZORIsConnected() !== "true")
    desk().ZORMessageSend(CHANNEL + "|", "zorServer.onMessage");
})();
