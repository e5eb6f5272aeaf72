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
    var state = window.zorPage ? zorPage.linkState() : "";
    if (state === "lost") return "Not sent: the link to the server is lost";
    // While the manager makes the link anew, which it may have begun before
    // the page hears of it, it holds what is asked until the link is ready.
    if (state === "ready" || state === "renewing") return "";
    if (desk().ZORIsConnected() !== "true") return "Not connected to a server";
    return "";
  }

  function percentOf(record) {
    var percent = Number(record.GetPercentage);
    return isFinite(percent) ? Math.max(0, Math.min(100, percent)) : 0;
  }

  // Why the manager could not open a local file of which it said nothing,
  // as far as its listings can tell; "" when they cannot.
  function localFileTrouble(d, path) {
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
    },
    // The list's last line, its end, is marked by `marked(text)` after its
    // number.
    markEnd: function (marked) {
      var item = el("plugin-steps").lastElementChild;
      var number = item ? item.getAttribute("data-number") + ". " : "";
      if (!item || !number) return;
      item.textContent = number + marked(item.textContent.slice(number.length));
    }
  };

  // A download and an upload run side by side, each with its own bar and
  // line. The end is read from the record alone.
  var TRANSFER_NAMES = { download: "Download", upload: "Upload" };

  // The end of a transfer after its direction's name: "done: ..." or
  // "failed: ...". The kit's info at the end of every good download tells a
  // person nothing. Its other infos at a good end do (the server's database
  // was the same, the server's answer to an upload), and so do those of a
  // failure. An upload names the file it sent; a download's good end
  // names where it saved.
  function endWords(direction, record, request) {
    var info = cause(record.GetInfo);
    var file = direction === "upload" && record.GetClientFile ? " (" + baseName(record.GetClientFile) + ")" : "";
    if (Number(record.GetError) !== 0) return "failed" + file + ": " + (info || ("error " + record.GetError));
    // An upload whose file changed after it was sent for is done all the
    // same: the server took the file as it was then.
    var since = record.fileChanged ? "; " + zorWords.why(record.fileChanged) : "";
    if (info) return "done" + file + ": " + info + since;
    if (direction === "download" && record.GetClientFile)
      return savedTo(record) + savedBefore(request, record);
    return "done" + file + since;
  }
  // Done, and amber when what the server holds is no longer the file as
  // the person sees it: neither a failure (the server did all it was asked
  // to) nor plain done (the file and the server's copy now differ).
  function doneLook(record) { return record.fileChanged ? "warning" : "done"; }
  function savedTo(record) { return "done: saved to " + record.GetClientFile; }
  function baseName(path) { return String(path || "").split(/[\\/]/).pop(); }

  // An upload that ended done and sent its file changed the server's
  // database; one that found the same database there changed nothing.
  function changedTheDatabase(record) {
    return record.IsEnd === "true" && Number(record.GetError) === 0 &&
           record.GetInfo !== "Check Client - Server MD5 ... Same, upload not necessary";
  }

  // The server reads its database when a download's request comes, and an
  // upload replaces it only near its own end: a download asked before such
  // an upload ended may hold the database from before it, whether it ends
  // before that upload or after. Which one it holds is not told by the
  // order of the ends but by its digest: one that is not the uploaded
  // file's is the database from before. Each download is followed from its
  // request until an upload tells, or a later download takes its line.
  var downloads = [];   // {request, uploads: [{file, md5}], saved: {md5, text} once done}
  function followed(request) {
    for (var i = 0; i < downloads.length; i++)
      if (downloads[i].request === request) return downloads[i];
    return null;
  }
  function forget(download) {
    downloads = downloads.filter(function (d) { return d !== download; });
  }
  // The upload whose change came after the server read the database that
  // `md5` names, among those that ended since the download was asked; null
  // when none did.
  function uploadAfter(download, md5) {
    var after = download.uploads.length ? download.uploads[0] : null;
    for (var i = 0; i < download.uploads.length; i++) {
      if (download.uploads[i].md5 === md5)
        after = i + 1 < download.uploads.length ? download.uploads[i + 1] : null;
    }
    return after;
  }
  function beforeUploadOf(upload) { return " (the database as it was before the upload of " + upload.file + ")"; }
  // What a download that ended done adds after where it saved; "" when it
  // holds the database that no upload has replaced since it was asked.
  function savedBefore(request, record) {
    var download = request && followed(request);
    if (!download) return "";
    var md5 = String(record.GetClientMd5File || "").toLowerCase();
    var upload = uploadAfter(download, md5);
    if (upload) {
      forget(download);
      return beforeUploadOf(upload);
    }
    // A later upload may still tell.
    download.saved = { md5: md5, words: savedTo(record) };
    return "";
  }
  // Only one that saved the database waits for an upload to tell.
  function downloadEnded(request) {
    var download = followed(request);
    if (download && !download.saved) forget(download);
  }
  function downloadAsked(request) {
    // A download that ended done no longer shows once a later one has its
    // line.
    downloads = downloads.filter(function (d) { return !d.saved; });
    downloads.push({ request: request, uploads: [], saved: null });
  }
  // An upload that changed the database ended: the downloads asked before
  // it learn of it, and one that saved the database it replaced says so
  // where its end still shows: on its own line, or in the clause by which a
  // later download names it.
  function uploadChanged(record) {
    var upload = { file: baseName(record.GetClientFile), md5: String(record.GetClientMd5File || "").toLowerCase() };
    downloads.slice().forEach(function (download) {
      download.uploads.push(upload);
      if (!download.saved || !uploadAfter(download, download.saved.md5)) return;
      forget(download);
      var line = "download-transfer-state", shown = el(line).textContent, last = zorRequests.latest(line);
      var saved = TRANSFER_NAMES.download + " " + download.saved.words;
      if (last === download.request) {
        if (shown.indexOf(saved) === 0) say(line, saved + beforeUploadOf(upload) + shown.slice(saved.length), "done");
      } else if (last && last.clause && last.clause.of === download.request) {
        zorRequests.endBefore(download.request, download.saved.words + beforeUploadOf(upload));
      }
    });
  }

  // The digest the database MD5 box shows, as the server answered it; null
  // once the box no longer shows one of its own.
  var shownMd5 = null;
  // A digest shown from before an upload that changed the database is
  // marked as that, so that no one takes it for the database now. Marked
  // rather than cleared: set beside the next one, it shows that the upload
  // took.
  function uploadEnded(record) {
    if (!changedTheDatabase(record)) return;
    uploadChanged(record);
    var shown = el("db-md5-answer").textContent, digest = "Database MD5: " + shownMd5;
    if (shownMd5 === null || shown.indexOf(digest) !== 0) return;
    // What follows the digest names the ends of earlier requests: it stays.
    say("db-md5-answer", "Database MD5 before the upload of " + baseName(record.GetClientFile) + ": " + shownMd5 +
        shown.slice(digest.length));
    shownMd5 = null;
  }

  // What the latest request of a line adds after the text of an earlier
  // one it follows: that it waits, or that it was not sent; null when it
  // follows none.
  function nextOne(latestRequest, words) {
    if (!latestRequest || latestRequest.form !== "progress") return null;
    if (latestRequest.state === "held") return " \u2014 the next " + words + " waits for it to end";
    if (latestRequest.notSent)
      return " \u2014 the next " + words + " was not sent: " + zorWords.why(latestRequest.cause);
    return null;
  }

  // A transfer line shows the records of its latest request, and, while
  // that one waits behind an earlier transfer of the direction (or was not
  // sent), the earlier one's progress and end, naming its file. An earlier
  // one that ends while the latest runs shows only its end, after the
  // latest one's words.
  function transferTool(direction) {
    var line = direction + "-transfer-state";
    var bar = direction + "-transfer-progress";
    var name = TRANSFER_NAMES[direction];
    var beforeIt = zorRequests.beforeIt;
    function showEarlier(request, last, next, record) {
      var of = name + " of " + baseName(request.file);
      if (!record) return;
      if (record.IsEnd !== "true") {
        el(bar).value = percentOf(record);
        say(line, of + ": " + percentOf(record).toFixed(0) + " %" + next, last.notSent ? "failed" : "waiting");
        return;
      }
      var failed = Number(record.GetError) !== 0;
      if (!failed) el(bar).value = 100;
      var ended = endWords(direction, record, request);
      zorRequests.endBefore(request, ended, true);
      // The next one goes now, and its line names this end when it starts.
      if (last.state === "held") {
        say(line, name + " " + ended, failed ? "failed" : doneLook(record));
        return;
      }
      // An upload's end names its file itself.
      say(line, (direction === "upload" ? name : of) + " " + ended + next, "failed");
    }
    function show(request, record) {
      if (direction === "upload") uploadEnded(record);
      var last = zorRequests.latest(line);
      if (last !== request) {
        var next = nextOne(last, direction);
        if (next !== null) showEarlier(request, last, next, record);
        else if (record.IsEnd === "true") zorRequests.endBefore(request, endWords(direction, record, request));
        return;
      }
      el(bar).value = percentOf(record);
      if (record.IsEnd !== "true") {
        say(line, name + " in progress: " + percentOf(record).toFixed(0) + " %" + beforeIt(request), "waiting");
      } else if (Number(record.GetError) !== 0) {
        say(line, name + " " + endWords(direction, record, request) + beforeIt(request), "failed");
      } else {
        // Done is done, also for a file of nothing, whose percentages say 0.
        el(bar).value = 100;
        say(line, name + " " + endWords(direction, record, request) + beforeIt(request), doneLook(record));
      }
    }
    return {
      record: function (request, record) {
        show(request, record);
        if (direction === "download" && record.IsEnd === "true") downloadEnded(request);
      },
      held: function (request, cause) {
        if (zorRequests.latest(line) === request)
          say(line, name + ": " + zorWords.why(cause) + beforeIt(request), "waiting");
      },
      sent: function (request) {
        if (zorRequests.latest(line) !== request) return;
        el(bar).value = 0;
        say(line, name + " started" + beforeIt(request), "waiting");
      },
      end: function (request, cause, notSent) {
        if (direction === "download") downloadEnded(request);
        var last = zorRequests.latest(line);
        var words = zorWords.why(cause);
        if (last === request) {
          say(line, name + (notSent ? " not sent: " : " failed: ") + words + beforeIt(request), "failed");
          return;
        }
        var next = nextOne(last, direction);
        // The line it follows keeps naming this end until its own.
        zorRequests.endBefore(request, (notSent ? "not sent: " : "failed: ") + zorWords.whyInClause(cause),
                              next !== null);
        if (next !== null && !notSent)
          say(line, name + " of " + baseName(request.file) + " failed: " + words + next, "failed");
      }
    };
  }
  var transferTools = { download: transferTool("download"), upload: transferTool("upload") };

  // The line follows the transfer before its slot runs: the manager tells
  // the request its identity, and that it holds it, while the slot runs.
  function startTransfer(direction, start) {
    var line = direction + "-transfer-state";
    withDesk(line, function (d) {
      var path = el(direction + "-path").value;
      if (blank(path)) {
        say(line, "Not sent: no file path given", "failed");
        return;
      }
      el(direction + "-transfer-progress").value = 0;
      say(line, TRANSFER_NAMES[direction] + " started", "waiting");
      var request = zorRequests.follow(line, direction, path, transferTools[direction]);
      var answer = start(d, path);
      zorRequests.asked();
      if (request.id && direction === "download") downloadAsked(request);
      if (!request.id) {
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
    // All the manager knows of it is the server's digest, not the bytes.
    "MD5 Error": "the server's MD5 of the archive's copy differs from the file's (MD5 Error)"
  };
  // The installation's command line whose failure ended it.
  var FAILED_STEPS = {
    "unpack": "unpacking the files failed",
    "change owner": "changing the owner failed",
    "remove the archive": "removing the archive failed",
    "restart": "restarting logic failed"
  };

  // The copy box shows its latest copy, and while that one waits behind an
  // earlier copy (or was not sent), the earlier one's progress and end.
  // A copy that follows an earlier one names that one's end, from its
  // start to its own end, as a transfer does.
  var copyBefore = zorRequests.beforeIt;
  // How a report ends a copy, after its name; "" for one that goes on.
  function copyEnd(report) {
    switch (report.status) {
    case "copy in progress":
    case "MD5 verify": return "";
    case "complete": return "complete";
    case "MD5 Error": return "the server's MD5 of it differs from the file's (MD5 Error)" + zorWords.partialFile(report);
    }
    return "failed: " + (cause(report.info) || report.status) + zorWords.partialFile(report);
  }
  var copyTool = {
    record: function (request, report) {
      var last = zorRequests.latest("copy-state");
      var next = "";
      var of = "Copy of " + request.file;
      if (last !== request) {
        next = nextOne(last, "copy");
        if (next === null) {
          // The latest copy runs: only this one's end shows, after its words.
          if (copyEnd(report)) zorRequests.endBefore(request, request.file + ": " + copyEnd(report));
          return;
        }
      }
      var after = next || copyBefore(request);
      var look = last !== request && last.notSent ? "failed" : "waiting";
      var ended = copyEnd(report);
      switch (report.status) {
      case "copy in progress":
        el("copy-progress").value = report.percent || 0;
        say("copy-state", (next ? of + ": " : "Copying: ") + (report.copied || 0) + " of " + (report.length || 0) +
            " bytes" + after, look);
        break;
      case "MD5 verify":
        el("copy-progress").value = 100;
        say("copy-state", (next ? of + ": checking the copy" : "Checking the copy") + after, look);
        break;
      case "complete":
        el("copy-progress").value = 100;
        say("copy-state", "Copy complete: " + request.file + after, next ? look : "done");
        break;
      case "MD5 Error":
        say("copy-state", (next ? of + ": the server's" : "The server's") +
            " MD5 of the copy differs from the file's (MD5 Error)" + zorWords.partialFile(report) + after, "failed");
        break;
      default:
        say("copy-state", (next ? of + " " : "Copy ") + ended + after, "failed");
      }
      // The line it follows keeps naming this end until its own.
      if (next && ended) zorRequests.endBefore(request, request.file + ": " + ended, true);
    },
    held: function (request, why) {
      if (zorRequests.latest("copy-state") === request)
        say("copy-state", "Copy of " + request.file + ": " + zorWords.why(why) + copyBefore(request), "waiting");
    },
    sent: function (request) {
      if (zorRequests.latest("copy-state") === request)
        say("copy-state", "Copy started" + copyBefore(request), "waiting");
    },
    end: function (request, why, notSent) {
      var last = zorRequests.latest("copy-state");
      var words = zorWords.why(why);
      var partial = zorWords.partialFile(why);
      if (last === request) {
        say("copy-state", (notSent ? "Copy not sent: " : "Copy failed: ") + words + partial + copyBefore(request),
            "failed");
        return;
      }
      var next = nextOne(last, "copy");
      zorRequests.endBefore(request, request.file + ": " + (notSent ? "not sent: " : "failed: ") +
                            zorWords.whyInClause(why) + partial,
                            next !== null);
      if (next !== null && !notSent)
        say("copy-state", "Copy of " + request.file + " failed: " + words + partial + next, "failed");
    }
  };

  // Every report of an installation is one step of its list, named for
  // what that step did: the copy's "complete" is not the installation's.
  // The plugin is in place also when the server never confirmed the
  // restart, but nothing says the runtime took it up: a warning.
  function installEnd(report) {
    if (report.done) {
      if (report.status === "restart not confirmed")
        return { text: "installed; the restart of the logic is not confirmed: " + zorWords.why(report.cause),
                 look: "warning" };
      return { text: report.status + (report.info ? ": " + cause(report.info) : ""), look: "done" };
    }
    if (report.status === "error")
      return { text: (FAILED_STEPS[report.step] || "failed") + ": " + cause(report.info) +
                     zorWords.partialFile(report), look: "failed" };
    if (report.status === "MD5 Error")
      return { text: PLUGIN_STEPS[report.status] + zorWords.partialFile(report), look: "failed" };
    return null;
  }
  // The line that said the installation waits, once it no longer does:
  // what it waited for, in the past.
  function installWaited(request) {
    var line = installList.line("held");
    if (!line || !line.classList.contains("waiting")) return;
    var held = request.heldCause;
    installList.show("held", held && held.code === "waiting"
                     ? "waited for " + zorWords.named(held.running, held.file) + " to end"
                     : "waited", "");
  }
  var installTool = {
    record: function (request, report) {
      var end = installEnd(report);
      if (zorRequests.latest("plugin-steps") !== request) {
        // A later installation has the list: only this one's end shows.
        if (end) zorRequests.endBefore(request, end.text);
        return;
      }
      if (end) installWaited(request);
      if (report.done) {
        installList.show(report.status, end.text, end.look);
        return;
      }
      if (end) {
        installList.show("", end.text, end.look);
        return;
      }
      var text = PLUGIN_STEPS[report.status] || report.status;
      if (report.status === "copy in progress" && report.percent !== undefined)
        text += " (" + Number(report.percent).toFixed(0) + " %)";
      // The last piece is reported by the check that follows it, not by a
      // progress of its own: the copy's line ends whole.
      if (report.status === "MD5 verify" && installList.line("copy in progress"))
        installList.show("copy in progress", PLUGIN_STEPS["copy in progress"] + " (100 %)");
      installList.show(report.status, text, "");
    },
    // Told again when what holds it changes: the line follows.
    held: function (request, why) {
      if (zorRequests.latest("plugin-steps") === request) installList.show("held", zorWords.why(why), "waiting");
    },
    // Only an installation the manager took and sent is called started.
    sent: function (request) {
      if (zorRequests.latest("plugin-steps") !== request) return;
      installWaited(request);
      installList.show("started", "started");
    },
    end: function (request, why, notSent) {
      var how = notSent ? "not sent: " : "failed: ", partial = zorWords.partialFile(why);
      var words = how + zorWords.why(why) + partial;
      if (zorRequests.latest("plugin-steps") !== request) {
        zorRequests.endBefore(request, how + zorWords.whyInClause(why) + partial);
        return;
      }
      installWaited(request);
      installList.show("", words, "failed");
    },
    // An earlier installation ended while this one has the list.
    earlierEnded: function (request, clause) {
      installList.show("", clause, "");
    }
  };

  // Why the manager refused the latest copy before it took it, as it said
  // while its call ran; "" when it did not.
  var copyRefusal = "";

  var server = {
    onCopy: function (report, id) {
      // A refusal before the copy was taken names none.
      if (!id) {
        if (report.status === "error") copyRefusal = cause(report.info);
        return;
      }
      var going = report.status === "copy in progress" || report.status === "MD5 verify";
      zorRequests.record(id, { value: report, last: !going });
    },
    onPluginStatus: function (report, id) {
      // A refusal before the installation was taken names none.
      if (!id) {
        if (report.status === "error") installList.show("", "Not sent: " + cause(report.info), "failed");
        return;
      }
      zorRequests.record(id, { value: report, last: report.status === "error" || report.status === "MD5 Error" });
    },
    onPluginDone: function (report, id) {
      report.done = true;
      zorRequests.record(id, { value: report, last: true });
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
        // A kept end keeps its bar: full for work done, empty for work that
        // failed.
        if (zorRequests.keepEnd(lines[i].id)) continue;
        if (BARS[lines[i].id]) el(BARS[lines[i].id]).value = 0;
        say(lines[i].id, "");
      }
      if (!zorRequests.isWaiting("plugin-steps") && !zorRequests.keepEnd("plugin-steps", installList.markEnd))
        installList.clear();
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
    startTransfer("upload", function (d, path) { return d.ZORUpload(path, "zorRequests.onFeedback"); });
  };
  el("download").onclick = function () {
    startTransfer("download", function (d, path) { return d.ZORDownload(path, "zorRequests.onFeedback"); });
  };

  el("copy").onclick = function () {
    withDesk("copy-state", function (d) {
      var local = el("copy-local").value;
      if (blank(local)) { say("copy-state", "Copy not started: no local file given", "failed"); return; }
      el("copy-progress").value = 0;
      var name = blank(el("copy-server").value) ? local.split("/").pop() : el("copy-server").value;
      say("copy-state", "Copy started", "waiting");
      var request = zorRequests.follow("copy-state", "copy", name, copyTool);
      copyRefusal = "";
      d.ZORCopyFile(local, name, "zorServer.onCopy");
      zorRequests.asked();
      // Taken: it runs, waits, or its notice said why it was not sent. Else
      // the manager refused the path, or the file could not be opened.
      if (!request.id)
        say("copy-state", "Copy not started: " + (copyRefusal || localFileTrouble(d, local) || local), "failed");
    });
  };

  // Every message of an installation, a refusal too, goes to its own list.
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
    var request = zorRequests.follow("plugin-steps", "install", "plugin.tar.gz", installTool);
    desk().ZORInstallPlugin(el("plugin-archive").value, el("plugin-path").value,
                            "zorServer.onPluginStatus", "zorServer.onPluginDone");
    zorRequests.asked();
    // Sent at once; one held starts when it is sent, and one refused before
    // it was taken hears why from its report.
    if (request.id && request.state === "waiting") installList.show("started", "started");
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
      zorRequests.ask("files-answer", "folder-create", "", "Waiting for the server...", server.onFiles, path);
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
      zorRequests.ask("files-answer", "folder-delete", "", "Waiting for the server...", server.onFiles, path);
      zorRequests.sent("files-answer", "folder-delete", "", d.ZORDeleteFolder(path, "zorRequests.onFeedback"));
    });
  };
  el("file-delete").onclick = function () {
    withFilesPath(function (d, path) {
      if (!window.confirm("Delete the file \"" + path + "\" on the server?")) {
        say("files-answer", "Not deleted: " + path, "not-started");
        return;
      }
      zorRequests.ask("files-answer", "file-delete", "", "Waiting for the server...", server.onFiles, path);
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
      var from = el("message-from").value || "Manager";
      // Every manager reads the name up to the first "|" after the channel:
      // a name that holds one would arrive cut, with its rest in the text.
      if (from.indexOf("|") >= 0) {
        say("message-state", "Not sent: the name " + from + " holds \"|\", which would split the name from the text",
            "failed");
        return;
      }
      var sent = d.ZORMessageSend(CHANNEL + "|" + from + "|" + text, "zorServer.onMessage");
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
