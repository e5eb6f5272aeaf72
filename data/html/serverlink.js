// The server tools of the page: configuration transfers, file copy, plugin
// installation, folders and files, command lines, database MD5 and serial,
// messages between managers and log windows. The manager answers through the
// functions of window.zorServer, named in each request, or through the
// router of requests.js, which hands each answer to the tool that asked.
(function () {
  "use strict";

  // Every manager's page listens under this sender key; a message is
  // "managers|<name>|<text>".
  var CHANNEL = "managers";

  function el(id) { return document.getElementById(id); }
  function desk() { return window.zorDesk; }

  // `outcome` as words.js names them, or none for a note.
  function say(id, text, outcome) {
    var out = el(id);
    var look = zorWords.look(outcome);
    out.textContent = text;
    out.className = "out" + (look ? " " + look : "");
  }

  var labelled = zorRequests.labelled;
  var cause = zorWords.cause;

  // A field of nothing but blanks names nothing, as an empty one.
  function blank(text) { return !String(text).trim(); }

  // Runs a request when the bridge is there; otherwise says why not, after
  // the box's `label` if it has one. A lost link may still count as
  // connected in the manager until it is started again, but nothing sent on
  // it is answered: the page's own link state decides.
  function withDesk(outId, run, label) {
    var why = whyNotSent();
    if (why) {
      say(outId, labelled(label, why), "failed");
      if (desk()) zorRequests.linkFailure(outId);
      return;
    }
    run(desk());
  }
  // Why a request cannot be sent now, or "".
  function whyNotSent() {
    if (!desk()) return "No desktop bridge";
    if (window.zorPage && zorPage.linkState() === "lost") return "Not sent: the link to the server is lost";
    if (desk().ZORIsConnected() !== "true") return "Not connected to a server";
    return "";
  }

  function percentOf(record) {
    var percent = Number(record.GetPercentage);
    return isFinite(percent) ? Math.max(0, Math.min(100, percent)) : 0;
  }

  // The manager runs one copy at a time and says why it refuses another in
  // a report; the copy box waits for that word after a copy that did not
  // start.
  var copyRefused = false;
  // An installation under way, whose list is its own until it ends.
  var installing = false;
  // The manager refused the latest installation: its report says why.
  var installRefused = false;

  // Why the manager could not open a local file, as far as its local-file
  // slots can tell; "" when they cannot.
  function localFileTrouble(d, path) {
    if (JSON.parse(d.folderList(path) || "[]").length > 0) return path + " is a folder";
    var cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
    var folder = cut < 0 ? "." : path.slice(0, cut) || path.charAt(0);
    var names = JSON.parse(d.fileList(folder) || "[]");
    var name = path.slice(cut + 1);
    for (var i = 0; i < names.length; i++) {
      if (names[i].name === name) return "";
    }
    // The listing stops after 201 names: past that, nothing is known.
    return names.length > 200 ? "" : "there is no file " + path;
  }

  function addItem(listId, text, outcome) {
    var item = document.createElement("li");
    item.textContent = text;
    if (zorWords.look(outcome)) item.className = zorWords.look(outcome);
    el(listId).appendChild(item);
    el(listId).scrollTop = el(listId).scrollHeight;   // the newest shows as it arrives
    return item;
  }

  // The installation's list: one line per step, numbered in its own text
  // so that a number reads whole however many digits it has. A step that
  // reports again (the copy's progress) says so on its own line.
  var installList = {
    clear: function () { el("plugin-steps").innerHTML = ""; },
    // The line of `step`, or null.
    line: function (step) {
      var list = el("plugin-steps");
      for (var i = 0; step && i < list.children.length; i++) {
        if (list.children[i].getAttribute("data-step") === step) return list.children[i];
      }
      return null;
    },
    // `step` names the line that `text` updates; "" adds a line of its own.
    show: function (step, text, outcome) {
      var list = el("plugin-steps"), item = installList.line(step);
      if (!item) {
        item = addItem("plugin-steps", "");
        item.setAttribute("data-step", step);
        item.setAttribute("data-number", String(list.children.length));
      }
      item.textContent = item.getAttribute("data-number") + ". " + text;
      item.className = zorWords.look(outcome);
      list.scrollTop = list.scrollHeight;   // the newest shows as it arrives
    }
  };

  // A download and an upload run side by side, each with its own bar and
  // line. The end is read from the record alone.
  var TRANSFER_NAMES = { download: "Download", upload: "Upload" };

  // The end of a transfer after its direction's name: "done: ..." or
  // "failed: ...". The kit's info at the end of every good download tells a
  // person nothing. Its other infos at a good end do (the server's database
  // was the same, the server's answer to an upload), and so do those of a
  // failure.
  function endWords(direction, record) {
    var info = cause(record.GetInfo);
    if (Number(record.GetError) !== 0) return "failed: " + (info || ("error " + record.GetError));
    if (info) return "done: " + info;
    if (direction === "download" && record.GetClientFile) return "done: saved to " + record.GetClientFile;
    return "done";
  }
  function baseName(path) { return String(path || "").split(/[\\/]/).pop(); }

  // The digest the database MD5 box shows, as the server answered it; null
  // once the box no longer shows one of its own.
  var shownMd5 = null;
  // An upload that ended done and sent its file changed the server's
  // database: a digest shown from before is marked as that, so that no one
  // takes it for the database now. An upload that found the same database
  // there changed nothing. Marked rather than cleared: set beside the next
  // one, it shows that the upload took.
  function uploadEnded(record) {
    if (record.IsEnd !== "true" || Number(record.GetError) !== 0 ||
        record.GetInfo === "Check Client - Server MD5 ... Same, upload not necessary")
      return;
    if (shownMd5 === null || el("db-md5-answer").textContent !== "Database MD5: " + shownMd5) return;
    say("db-md5-answer", "Database MD5 before the upload of " + baseName(record.GetClientFile) + ": " + shownMd5);
    shownMd5 = null;
  }

  // The end of the transfer that a later one of its direction waited for,
  // which the later one's line names until that one ends.
  var before = { download: "", upload: "" };
  function beforeIt(direction) {
    return before[direction] ? " (the " + direction + " before it: " + before[direction] + ")" : "";
  }

  // A record that comes while the latest transfer of the line is held is
  // the running one's: the line follows it, and says that the next waits.
  function showEarlierTransfer(direction, record) {
    var line = direction + "-transfer-state";
    var name = TRANSFER_NAMES[direction];
    if (record.IsEnd !== "true") {
      el(direction + "-transfer-progress").value = percentOf(record);
      say(line, name + " of " + baseName(record.GetClientFile) + ": " + percentOf(record).toFixed(0) +
          " % \u2014 the next " + direction + " waits for it to end", "waiting");
      return;
    }
    var failed = Number(record.GetError) !== 0;
    if (!failed) el(direction + "-transfer-progress").value = 100;
    before[direction] = endWords(direction, record);
    say(line, name + " " + before[direction], failed ? "failed" : "done");
    zorRequests.retell(line, name + " started" + beforeIt(direction));
  }

  function showTransfer(direction, record) {
    var line = direction + "-transfer-state";
    if (direction === "upload") uploadEnded(record);
    if (zorRequests.isHeld(line)) {
      showEarlierTransfer(direction, record);
      return;
    }
    var name = TRANSFER_NAMES[direction];
    el(direction + "-transfer-progress").value = percentOf(record);
    var ended = record.IsEnd === "true";
    if (!ended) {
      say(line, name + " in progress: " + percentOf(record).toFixed(0) + " %" + beforeIt(direction), "waiting");
    } else if (zorRequests.isUnsent(line)) {
      // Held and never sent: the manager's reason follows its "Not sent: ".
      say(line, name + " not sent: " + cause(String(record.GetInfo).replace(/^Not sent: /, "")), "failed");
    } else if (Number(record.GetError) !== 0) {
      say(line, name + " " + endWords(direction, record), "failed");
    } else {
      // Done is done, also for a file of nothing, whose percentages say 0.
      el(direction + "-transfer-progress").value = 100;
      say(line, name + " " + endWords(direction, record), "done");
    }
    if (ended) before[direction] = "";
    zorRequests.heard(line, ended);
  }
  zorRequests.showTransfers("download", function (record) { showTransfer("download", record); });
  zorRequests.showTransfers("upload", function (record) { showTransfer("upload", record); });

  // The line follows the transfer before its slot runs: the manager's
  // notice that it holds it comes while the slot runs.
  function startTransfer(direction, start) {
    var line = direction + "-transfer-state";
    withDesk(line, function (d) {
      if (blank(el(direction + "-path").value)) {
        say(line, "Not sent: no file path given", "failed");
        return;
      }
      el(direction + "-transfer-progress").value = 0;
      before[direction] = "";
      say(line, TRANSFER_NAMES[direction] + " started", "waiting");
      zorRequests.follow(line, TRANSFER_NAMES[direction] + ": ");
      var answer = start(d);
      if (answer && !zorRequests.isHeld(line)) {
        zorRequests.heard(line, true);
        say(line, TRANSFER_NAMES[direction] + " not started: " + cause(answer), "failed");
        zorRequests.linkFailure(line);
      }
    });
  }

  // A bar and a tooltip follow their line, whoever writes it (the tool, the
  // waits and link failures of requests.js, the clearing once the link is
  // back): a bar is filled only while its work runs or once it is done, and
  // the whole of a long text shows where the mouse rests on its line.
  var BARS = {
    "download-transfer-state": "download-transfer-progress",
    "upload-transfer-state": "upload-transfer-progress",
    "copy-state": "copy-progress"
  };
  var lines = document.querySelectorAll("#server-tools .out");
  function followLines() {
    for (var i = 0; i < lines.length; i++) {
      var line = lines[i];
      if (line.title !== line.textContent) line.title = line.textContent;
      if (BARS[line.id] && (!line.textContent || line.classList.contains("failed")))
        el(BARS[line.id]).value = 0;
    }
  }
  var watcher = new MutationObserver(followLines);
  for (var i = 0; i < lines.length; i++)
    watcher.observe(lines[i], { childList: true, characterData: true, subtree: true,
                                attributes: true, attributeFilter: ["class"] });

  // The manager's reports of an installation, in the list's words.
  var PLUGIN_STEPS = {
    "copy in progress": "copying the archive",
    "MD5 verify": "checking the archive's copy",
    "complete": "archive copied",
    "files done": "files unpacked",
    "MD5 Error": "the archive's copy on the server differs from the file (MD5 Error)"
  };
  // The installation's command line whose failure ended it.
  var FAILED_STEPS = {
    "unpack": "unpacking the files failed",
    "change owner": "changing the owner failed",
    "remove the archive": "removing the archive failed",
    "restart": "restarting logic failed"
  };

  var server = {
    onCopy: function (report) {
      var going = report.status === "copy in progress" || report.status === "MD5 verify";
      if (copyRefused && report.status === "error") {
        copyRefused = false;
        say("copy-state", labelled("Copy not started: ", cause(report.info)), "failed");
        return;
      }
      switch (report.status) {
      case "copy in progress":
        el("copy-progress").value = report.percent || 0;
        say("copy-state", "Copying: " + (report.copied || 0) + " of " + (report.length || 0) + " bytes", "waiting");
        break;
      case "MD5 verify":
        el("copy-progress").value = 100;
        say("copy-state", "Checking the copy", "waiting");
        break;
      case "complete":
        el("copy-progress").value = 100;
        say("copy-state", "Copy complete", "done");
        break;
      case "MD5 Error":
        say("copy-state", "The copy on the server differs from the file (MD5 Error)" + zorWords.partialFile(report),
            "failed");
        break;
      default:
        say("copy-state", "Copy failed: " + (cause(report.info) || report.status) + zorWords.partialFile(report),
            "failed");
      }
      zorRequests.heard("copy-state", !going);
    },

    // Every report of an installation is one step of its list, named for
    // what that step did: the copy's "complete" is not the installation's.
    onPluginStatus: function (report) {
      var refused = installRefused;
      installRefused = false;
      if (report.status === "error" || report.status === "MD5 Error") installing = false;
      if (refused && report.status === "error") {
        installList.show("", "Not sent: " + cause(report.info), "failed");
        return;
      }
      var text = PLUGIN_STEPS[report.status] || report.status;
      if (report.status === "copy in progress" && report.percent !== undefined)
        text += " (" + Number(report.percent).toFixed(0) + " %)";
      if (report.status === "error")
        text = (FAILED_STEPS[report.step] || "failed") + ": " + cause(report.info);
      if (report.status === "waiting")
        text = report.info;
      // The last piece is reported by the check that follows it, not by a
      // progress of its own: the copy's line ends whole.
      if (report.status === "MD5 verify" && installList.line("copy in progress"))
        installList.show("copy in progress", PLUGIN_STEPS["copy in progress"] + " (100 %)");
      var failed = report.status === "error" || report.status === "MD5 Error";
      if (failed) text += zorWords.partialFile(report);
      installList.show(failed ? "" : report.status, text,
                       failed ? "failed" : report.status === "waiting" ? "waiting" : "");
    },
    // The plugin is in place also when the server never confirmed the
    // restart, but nothing says the runtime took it up: a warning.
    onPluginDone: function (report) {
      installing = false;
      if (report.status === "restart not confirmed") {
        installList.show(report.status, "installed; the restart of the logic is not confirmed: " + cause(report.info),
                         "warning");
        return;
      }
      installList.show(report.status, report.status + (report.info ? ": " + cause(report.info) : ""), "done");
    },

    // A nonzero error number is the server's refusal, whatever its text.
    onFiles: function (info, err) { say("files-answer", info || "(no answer text)", err ? "failed" : "done"); },
    onCommand: function (info, err) { say("command-answer", info || "(no answer text)", err ? "failed" : "done"); },
    onDatabaseMd5: function (md5) {
      shownMd5 = md5 || "";
      say("db-md5-answer", "Database MD5: " + (md5 || "(none in the server's answer)"), "done");
    },
    onSerial: function (serial) { say("serial-answer", "Serial: " + serial, "done"); },

    // A new link: what the tools showed of the old one goes, with their
    // bars. A request asked on the new link before its Ready reached the
    // page still waits for its answer and keeps its box. The messages of
    // other managers are not answers of the old link and stay.
    newLink: function () {
      for (var i = 0; i < lines.length; i++) {
        if (zorRequests.isWaiting(lines[i].id)) continue;
        say(lines[i].id, "");
        if (BARS[lines[i].id]) el(BARS[lines[i].id]).value = 0;
      }
      if (!installing) installList.clear();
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
  // A text the page itself hands to the command-line callback.
  zorRequests.showNotes("command", "command-answer", function (text) {
    say("command-answer", text || "(no answer text)");
  });

  el("upload").onclick = function () {
    var path = el("upload-path").value;
    startTransfer("upload", function (d) { return d.ZORUpload(path, "zorRequests.onFeedback"); });
  };
  el("download").onclick = function () {
    var path = el("download-path").value;
    startTransfer("download", function (d) { return d.ZORDownload(path, "zorRequests.onFeedback"); });
  };

  el("copy").onclick = function () {
    withDesk("copy-state", function (d) {
      var local = el("copy-local").value;
      if (blank(local)) { say("copy-state", "Copy not started: no local file given", "failed"); return; }
      el("copy-progress").value = 0;
      var name = blank(el("copy-server").value) ? local.split("/").pop() : el("copy-server").value;
      var started = d.ZORCopyFile(local, name, "zorServer.onCopy");
      copyRefused = !started;
      if (started) {
        say("copy-state", "Copy started", "waiting");
        zorRequests.follow("copy-state", "Copy: ");
        var report = JSON.parse(started);
        if (report.status === "waiting") zorRequests.held("copy-state", "Copy: ", report.info);
        return;
      }
      // Else the file could not be opened, or the manager's report that
      // follows says why it refused.
      say("copy-state", "Copy not started: " + (localFileTrouble(d, local) || local), "failed");
    });
  };

  // Every message of an installation, a refusal too, goes to its own list.
  // Only an installation the manager took is called started.
  el("plugin-install").onclick = function () {
    installList.clear();
    var why = whyNotSent();
    if (why) {
      installList.show("", why, "failed");
      if (desk()) zorRequests.linkFailure("plugin-steps");
      return;
    }
    if (blank(el("plugin-archive").value)) {
      installList.show("", "Not sent: no plugin archive given", "failed");
      return;
    }
    var started = desk().ZORInstallPlugin(el("plugin-archive").value, el("plugin-path").value,
                                          "zorServer.onPluginStatus", "zorServer.onPluginDone");
    installRefused = !started;
    if (!started) return;
    installing = true;
    installList.show("started", "started");
  };

  // An empty path names nothing on the server: refused before any
  // question or request.
  function withFilesPath(run) {
    withDesk("files-answer", function (d) {
      var path = el("files-path").value;
      if (blank(path)) { say("files-answer", "Not sent: no path on the server given", "failed"); return; }
      run(d, path);
    });
  }
  el("folder-create").onclick = function () {
    withFilesPath(function (d, path) {
      zorRequests.ask("files-answer", "folder-create", "", "Waiting for the server...", server.onFiles);
      zorRequests.sent("files-answer", "folder-create", "", d.ZORCreateFolder(path, "zorRequests.onFolderCreated"));
    });
  };
  // The server deletes a folder with everything in it, and none of its
  // answers tells beforehand whether a folder holds anything: ask every time.
  el("folder-delete").onclick = function () {
    withFilesPath(function (d, path) {
      if (!window.confirm("Delete the folder \"" + path + "\" on the server, with everything in it?")) {
        say("files-answer", "Not deleted: " + path, "not-started");
        return;
      }
      zorRequests.ask("files-answer", "folder-delete", "", "Waiting for the server...", server.onFiles);
      zorRequests.sent("files-answer", "folder-delete", "", d.ZORDeleteFolder(path, "zorRequests.onFeedback"));
    });
  };
  el("file-delete").onclick = function () {
    withFilesPath(function (d, path) {
      if (!window.confirm("Delete the file \"" + path + "\" on the server?")) {
        say("files-answer", "Not deleted: " + path, "not-started");
        return;
      }
      zorRequests.ask("files-answer", "file-delete", "", "Waiting for the server...", server.onFiles);
      zorRequests.sent("files-answer", "file-delete", "", d.ZORDeleteFile(path, "zorRequests.onFeedback"));
    });
  };

  // A command line of nothing but blanks runs nothing on the server.
  el("command-run").onclick = function () {
    withDesk("command-answer", function (d) {
      var command = el("command-line").value;
      if (blank(command)) { say("command-answer", "Not sent: no command line given", "failed"); return; }
      zorRequests.ask("command-answer", "command", "", "Running...", server.onCommand);
      zorRequests.sent("command-answer", "command", "", d.ZORExecute(command, "zorRequests.onCommandLine"));
    });
  };

  el("db-md5").onclick = function () {
    withDesk("db-md5-answer", function (d) {
      zorRequests.ask("db-md5-answer", "md5", "Database MD5: ",
                      "Database MD5: waiting for the server...", server.onDatabaseMd5);
      zorRequests.sent("db-md5-answer", "md5", "Database MD5: ", d.ZORDatabaseMD5("zorRequests.onFeedback"));
    }, "Database MD5: ");
  };
  el("serial").onclick = function () {
    withDesk("serial-answer", function (d) {
      zorRequests.ask("serial-answer", "serial", "Serial: ", "Serial: waiting for the server...",
                      server.onSerial);
      zorRequests.sent("serial-answer", "serial", "Serial: ", d.ZORSerial("zorRequests.onFeedback"));
    }, "Serial: ");
  };
  el("log-open").onclick = function () {
    if (desk()) desk().LogWindow(el("log-component").value || "*", "component");
  };

  el("message-send").onclick = function () {
    withDesk("message-state", function (d) {
      var text = el("message-text").value;
      if (blank(text)) { say("message-state", "Not sent: no message given", "failed"); return; }
      var sent = d.ZORMessageSend(CHANNEL + "|" + (el("message-from").value || "Manager") + "|" + text,
                                  "zorServer.onMessage");
      say("message-state", sent ? "Sent" : "Not sent: " + cause("Not connected"), sent ? "done" : "not-sent");
      if (!sent) zorRequests.linkFailure("message-state");
      if (sent) el("message-text").value = "";
    });
  };

  // Messages of the channel reach this page from the start, before it has
  // sent one: with no link yet this only records the callback.
  if (desk() && desk().ZORIsConnected() !== "true")
    desk().ZORMessageSend(CHANNEL + "|", "zorServer.onMessage");
})();
