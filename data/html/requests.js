// Requests to the server and the way back of their answers.
//
// The manager keeps one callback for the transfers, the deletions, the
// database MD5 and the serial (and the web requests), and the last request
// that hands one over wins: the answers of an earlier request would reach the
// tool of the latest one. So every such request hands over the same router,
// which gives each answer to the tool that asked:
// - a transfer record is an object; a download's carries the server's and
//   the received byte counts, an upload's the client's and the sent ones;
// - every other answer is a text, which cannot be told apart by its form (a
//   serial or a deletion's answer may read like anything, an MD5 with a
//   missing database is empty); the manager names its kind after it
//   ("md5", "serial", "file-delete", "folder-delete", "folder-create",
//   "command") and the server's error number after that. The server answers
//   the requests of one connection in the order they were sent, so the
//   oldest request of that kind still waiting owns the text. A request the
//   server never answers holds up only the later ones of its kind.
// The create-folder and command-line answers have callbacks of their own and
// are routed the same way. When requests will get no answer (the link that
// carried them is gone), the manager says so once per kind, with the reason
// and "dropped" in place of the error number.
//
// While a transfer runs, the client takes the answers of the commands it
// uses itself, whoever asked: a download the database MD5, an upload also
// file deletions, appends and file MD5s. Such an answer would never reach the
// page, and the transfer would take it for its own. So a request of that
// kind waits until the transfer is over, and a transfer waits for those
// requests already under way.
//
// A box shows the answer to its latest request only. A request says at once
// that it waits, and after a quiet spell that no answer has come yet; an
// answer that comes later still shows.
(function () {
  "use strict";

  // How long a request may stay unanswered (and running work without news)
  // before its box says so.
  var settings = { quietAfter: 30000 };

  // Which requests may not be under way together, and how a person calls
  // them.
  var CLASHES = {
    download: ["md5"],
    upload: ["md5", "file-delete", "copy"],
    md5: ["download", "upload"],
    "file-delete": ["upload"],
    copy: ["upload"]
  };
  var NAMES = {
    download: "the download",
    upload: "the upload",
    md5: "the database MD5 request",
    "file-delete": "the file deletion",
    copy: "the copy"
  };

  function el(id) { return document.getElementById(id); }

  function say(box, text, look) {
    var out = el(box);
    out.textContent = text;
    out.className = "out" + (look ? " " + look : "");
  }

  function spell() { return settings.quietAfter / 1000 + " s"; }

  var MAYBE = "the server may be busy or unreachable. Still waiting...";

  var latest = {};   // box -> its latest request
  // Requests answered by one text, oldest first, per kind of answer.
  var pending = {};
  var active = {};   // kind -> requests or work of that kind under way
  var held = [];     // requests waiting for a clashing one to end, in order
  var releasing = null;   // the held request being sent now
  var transferShown = {};   // "download" / "upload" -> shows one record
  var linkFailures = {};    // box -> the failure text it shows because of the link

  function stopClock(request) {
    clearTimeout(request.clock);
    request.clock = null;
  }

  function armClock(request, notice) {
    stopClock(request);
    request.clock = setTimeout(function () {
      request.clock = null;
      if (latest[request.box] === request && request.state === "waiting")
        say(request.box, notice(request), "waiting");
    }, settings.quietAfter);
  }

  // A new request takes the box from the one before it. A held request that
  // a later one of its box has replaced is still sent, but not shown.
  function take(box, form) {
    if (releasing && latest[box] !== releasing)
      return { box: box, form: form, state: "replaced", clock: null };
    var before = latest[box];
    if (before) {
      stopClock(before);
      before.state = "replaced";
    }
    delete linkFailures[box];
    var request = { box: box, form: form, state: "waiting", clock: null };
    latest[box] = request;
    return request;
  }

  function clashesOf(kind) {
    return (CLASHES[kind] || []).filter(function (other) { return active[other] > 0; });
  }

  // Work (a transfer, a copy) is one at a time in the client; each text
  // request is answered once.
  function begin(kind, work) {
    if (kind) active[kind] = work ? 1 : (active[kind] || 0) + 1;
  }

  function end(kind, work) {
    if (!kind || !(active[kind] > 0)) return;
    active[kind] = work ? 0 : active[kind] - 1;
    release();
  }

  function release() {
    var waiting = held;
    held = [];
    waiting.forEach(function (item) {
      if (item.request.state === "ended") return;   // with the link
      if (clashesOf(item.kind).length) {
        held.push(item);
        return;
      }
      releasing = item.request;
      try { item.run(); } finally { releasing = null; }
    });
  }

  // The box shows a failure because the link is gone or not there; it goes
  // when the link is back.
  function linkFailure(box) { linkFailures[box] = el(box).textContent; }

  function textNotice(request) {
    return request.label + "No answer yet after " + spell() + ": " + MAYBE;
  }

  function progressNotice(request) {
    return request.line + " \u2014 nothing has come for " + spell() + ": " + MAYBE;
  }

  function answered(answerKind, text, err) {
    var request = (pending[answerKind] || []).shift();
    if (!request) return;
    end(request.kind, false);
    // Not the box's latest request any more, or ended with the link.
    if (request.state !== "waiting" || latest[request.box] !== request)
      return;
    stopClock(request);
    request.state = "answered";
    request.onAnswer(text, err);
  }

  // The requests of a kind that will get no answer: each still shown ends
  // with `text` (after its label) in its box.
  function endKind(answerKind, text, requests) {
    requests.forEach(function (request) {
      end(request.kind, false);
      if (request.state !== "waiting" || latest[request.box] !== request)
        return;
      stopClock(request);
      request.state = "ended";
      say(request.box, request.label + text, "failed");
      linkFailure(request.box);
    });
  }

  // What the manager hands to a callback of text answers: the text, the
  // kind, and the error number or "dropped".
  function route(text, answerKind, outcome) {
    text = text === undefined ? "" : String(text);
    if (outcome === "dropped") {
      var requests = pending[answerKind] || [];
      delete pending[answerKind];
      endKind(answerKind, "No answer: " + text, requests);
      return;
    }
    answered(answerKind, text, Number(outcome) || 0);
  }

  function transferDirection(record) {
    if ("GetServerBytes" in record || "GetReceivedBytes" in record) return "download";
    if ("GetClientBytes" in record || "GetSentBytes" in record) return "upload";
    return "";
  }

  window.zorRequests = {
    settings: settings,

    // Runs `run` now, or once no request of a clashing kind is under way;
    // until then `box` says what it waits for, after `label`.
    when: function (kind, box, label, run) {
      var clashes = clashesOf(kind);
      if (!clashes.length) {
        run();
        return;
      }
      var request = take(box, "held");
      held.push({ kind: kind, request: request, run: run });
      say(box, (label ? label + "waiting" : "Waiting") + " for " +
          clashes.map(function (k) { return NAMES[k]; }).join(" and ") + " to end...", "waiting");
    },

    // A request of `kind` whose answer of the kind `answerKind` is one
    // text; onAnswer(text, err) gets it, err being the server's error number
    // (0: none). `waiting` shows until then, `label` starts the box's
    // notices.
    ask: function (box, answerKind, kind, label, waiting, onAnswer) {
      var request = take(box, "text");
      request.kind = kind;
      request.label = label;
      request.onAnswer = onAnswer;
      (pending[answerKind] = pending[answerKind] || []).push(request);
      begin(kind, false);
      if (request.state !== "waiting") return;
      say(box, waiting, "waiting");
      armClock(request, textNotice);
    },

    // Work of `kind` that reports as it goes (a transfer, a copy), whose line
    // shows in `box` now.
    follow: function (box, kind) {
      var request = take(box, "progress");
      request.work = kind;
      request.line = el(box).textContent;
      begin(kind, true);
      if (request.state === "waiting") armClock(request, progressNotice);
    },

    // A report of that work has been shown in its box; the last one ends it.
    heard: function (box, last) {
      var request = latest[box];
      if (!request || request.form !== "progress")
        return;
      if (last) {
        stopClock(request);
        if (request.state === "waiting") request.state = "answered";
        end(request.work, true);
        return;
      }
      if (request.state !== "waiting")
        return;
      request.line = el(box).textContent;
      armClock(request, progressNotice);
    },

    // The page shows the records of a direction with `show`.
    showTransfers: function (direction, show) { transferShown[direction] = show; },

    // The manager sent nothing for the request of `answerKind` just asked
    // (its slot answered `why`): it ends at once.
    notSent: function (answerKind, why) {
      var request = (pending[answerKind] || []).pop();
      if (request) endKind(answerKind, "Not sent: " + why, [request]);
    },

    // The shared callback: transfer records and the texts of the
    // deletions, the database MD5 and the serial.
    onFeedback: function (answer, answerKind, outcome) {
      if (answer !== null && typeof answer === "object") {
        var show = transferShown[transferDirection(answer)];
        if (show) show(answer);
        return;
      }
      // Sent on its own by a login report, never as an answer.
      if (typeof answer === "string" && answer.indexOf("Authentication Response ") === 0)
        return;
      // A text of no kind is no answer to a request of this page.
      if (answerKind) route(answer, answerKind, outcome);
    },
    onFolderCreated: function (info, answerKind, outcome) {
      route(info, answerKind || "folder-create", outcome);
    },
    onCommandLine: function (info, answerKind, outcome) {
      route(info, answerKind || "command", outcome);
    },

    linkFailure: linkFailure,
    linkReady: function () {
      for (var box in linkFailures) {
        var out = el(box);
        if (out.textContent === linkFailures[box]) {
          out.textContent = "";
          out.classList.remove("failed");
        }
      }
      linkFailures = {};
    },

    // The link is gone (or started again): nothing sent on it is answered
    // any more, and what waited to be sent is not. Running work ends through
    // its own last report.
    endWaiting: function (why) {
      for (var box in latest) {
        var request = latest[box];
        if (request.state !== "waiting")
          continue;
        stopClock(request);
        request.state = "ended";
        if (request.form !== "progress") {
          say(box, "No answer: " + why, "failed");
          linkFailure(box);
        }
      }
      pending = {};
      active = {};
      held = [];
    }
  };
})();
