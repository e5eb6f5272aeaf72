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
// and "dropped" in place of the error number ("unsent" for requests it held
// and never sent).
//
// The manager holds a request that may not run beside one under way (a
// database MD5 beside a download, say) until that one ends. It tells the page
// through zorRequests.notice(kind, "held", word) while the slot that holds it
// runs, and through zorRequests.notice(kind, "sent", "") once it sends it;
// "upload", "download" and "copy" name the boxes of that work. A held
// transfer that will never go hears notice(kind, "unsent", "") just before
// its closing record. The box shows the slot's word until then (a transfer's
// line follows the one of its direction that it waits for), and gives no
// notice of silence: its clock starts when the request goes out. A text of no
// kind that reaches the command-line callback (the page's own, through
// ZORExecuteDone) shows in the Run box and answers no request.
//
// A box ends with the answer to its latest request. An earlier request of
// the box that was already sent is still carried out: its answer shows while
// the latest one waits, so a deletion asked is a deletion reported. A request
// says at once that it waits, and after a quiet spell that no answer has come
// yet; an answer that comes later still shows.
(function () {
  "use strict";

  // How long a request may stay unanswered (and running work without news)
  // before its box says so.
  var settings = { quietAfter: 30000 };

  function el(id) { return document.getElementById(id); }

  function say(box, text, outcome) {
    var out = el(box);
    var look = zorWords.look(outcome);
    out.textContent = text;
    out.className = "out" + (look ? " " + look : "");
  }

  function spell() { return settings.quietAfter / 1000 + " s"; }

  // A text of a box whose texts all begin with its tool's label (two tools
  // share a panel, and their boxes must not read alike).
  function labelled(label, text) {
    return label ? label + text.charAt(0).toLowerCase() + text.slice(1) : text;
  }

  var MAYBE = "the server may be busy or unreachable. Still waiting...";

  var latest = {};   // box -> its latest request
  // Requests answered by one text, oldest first, per kind of answer.
  var pending = {};
  var transferShown = {};   // "download" / "upload" -> shows one record
  var notes = {};           // answer kind -> {box, show}: a text that answers nothing
  // The boxes of work that reports as it goes, by the kind the manager's
  // notices name it.
  var WORK_BOXES = { upload: "upload-transfer-state", download: "download-transfer-state", copy: "copy-state" };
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

  // A new request takes the box from the one before it.
  function take(box, form) {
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
    // Replaced by a later request that still waits: the earlier one's end
    // shows until the later one's comes.
    var last = latest[request.box];
    if (request.state === "replaced" && last.state === "waiting") {
      request.state = "answered";
      request.onAnswer(text, err);
      return;
    }
    // Not the box's latest request any more, or ended with the link.
    if (request.state !== "waiting" || last !== request)
      return;
    stopClock(request);
    request.state = "answered";
    request.onAnswer(text, err);
  }

  // The requests of a kind that will get no answer: each still shown ends
  // with `text` (after its label) in its box.
  function endKind(text, requests) {
    requests.forEach(function (request) {
      if (request.state !== "waiting" || latest[request.box] !== request)
        return;
      stopClock(request);
      request.state = "ended";
      say(request.box, labelled(request.label, text), "failed");
      linkFailure(request.box);
    });
  }

  // A text of no kind shows in its box, and answers no request there; a box
  // that says the link is gone keeps saying so until it is back.
  function note(answerKind, text) {
    var to = notes[answerKind];
    if (!to || linkFailures.hasOwnProperty(to.box)) return;
    to.show(text === undefined ? "" : String(text));
  }

  function oldestHeld(answerKind) {
    var requests = pending[answerKind] || [];
    for (var i = 0; i < requests.length; i++) {
      if (requests[i].held) return requests[i];
    }
    return null;
  }

  // What the manager hands to a callback of text answers: the text, the
  // kind, and the error number, "dropped" or "unsent". Each request it held
  // and never sent is named on its own, the oldest first.
  var NO_ANSWER = { dropped: "No answer: ", unsent: "" };
  function route(text, answerKind, outcome) {
    text = text === undefined ? "" : String(text);
    if (NO_ANSWER.hasOwnProperty(outcome)) {
      var unsent = outcome === "unsent" ? oldestHeld(answerKind) : null;
      var requests = unsent ? [unsent] : pending[answerKind] || [];
      if (unsent)
        pending[answerKind].splice(pending[answerKind].indexOf(unsent), 1);
      else
        delete pending[answerKind];
      endKind(NO_ANSWER[outcome] + zorWords.cause(text), requests);
      return;
    }
    answered(answerKind, text, Number(outcome) || 0);
  }

  // The request is held: its box shows the manager's word after `label`,
  // and no notice of silence, until the manager sends it.
  function hold(request, label, word) {
    stopClock(request);
    request.held = true;
    if (latest[request.box] === request && request.state === "waiting")
      say(request.box, labelled(label, word), "waiting");
  }

  // The manager holds the latest request of `box` for now.
  function held(box, label, word) {
    var request = latest[box];
    if (request && request.state === "waiting") hold(request, label, word);
  }

  // It went out: the box says again that it waits, and silence counts from
  // now.
  function released(request) {
    request.held = false;
    if (latest[request.box] !== request || request.state !== "waiting") return;
    if (request.form === "progress") {
      say(request.box, request.line, "waiting");
      armClock(request, progressNotice);
    } else {
      say(request.box, request.waiting, "waiting");
      armClock(request, textNotice);
    }
  }

  // The manager's word on a request of `kind`: "held" for the latest one
  // asked (its slot is running), "sent" for the oldest one it holds.
  // Transfers of one direction wait in turn behind the running one: the
  // latest request of the line is sent (or dropped) only with the last of
  // them, and the ones before it are earlier work that the line follows.
  var heldWork = {};
  function notice(kind, outcome, word) {
    var request = null;
    if (WORK_BOXES[kind]) {
      if (outcome === "held") {
        heldWork[kind] = (heldWork[kind] || 0) + 1;
      } else {
        heldWork[kind] = Math.max((heldWork[kind] || 0) - 1, 0);
        if (heldWork[kind] > 0) return;
      }
      request = latest[WORK_BOXES[kind]];
      if (request && request.form !== "progress") request = null;
    } else if (outcome === "held") {
      var requests = pending[kind] || [];
      request = requests[requests.length - 1];
    } else {
      request = oldestHeld(kind);
    }
    if (!request) return;
    if (outcome === "held")
      hold(request, request.label, word);
    else if (outcome === "sent" && request.held)
      released(request);
    else if (outcome === "unsent") {
      request.held = false;   // the record that ends it shows
      request.unsent = true;
    }
  }

  function transferDirection(record) {
    if ("GetServerBytes" in record || "GetReceivedBytes" in record) return "download";
    if ("GetClientBytes" in record || "GetSentBytes" in record) return "upload";
    return "";
  }

  window.zorRequests = {
    settings: settings,

    // Whether the latest request of `box` is held by the manager.
    isHeld: function (box) { return !!(latest[box] && latest[box].held); },
    // Whether the manager said that the latest request of `box` will never
    // go out.
    isUnsent: function (box) { return !!(latest[box] && latest[box].unsent); },
    // What the held latest work of `box` shows once the manager sends it,
    // in place of the line it started with.
    retell: function (box, line) {
      var request = latest[box];
      if (request && request.held && request.form === "progress") request.line = line;
    },
    held: held,
    notice: notice,
    labelled: labelled,

    // A request of `kind` whose answer of the kind `answerKind` is one
    // text; onAnswer(text, err) gets it, err being the server's error number
    // (0: none). `waiting` shows until then, `label` starts the box's
    // notices.
    ask: function (box, answerKind, label, waiting, onAnswer) {
      var request = take(box, "text");
      request.label = label;
      request.waiting = waiting;
      request.onAnswer = onAnswer;
      (pending[answerKind] = pending[answerKind] || []).push(request);
      say(box, waiting, "waiting");
      armClock(request, textNotice);
    },

    // Work that reports as it goes (a transfer, a copy), whose line shows in
    // `box` now; `label` starts its box's texts while it is held.
    follow: function (box, label) {
      var request = take(box, "progress");
      request.label = label || "";
      request.line = el(box).textContent;
      armClock(request, progressNotice);
    },

    // A report of that work has been shown in its box; the last one ends it.
    heard: function (box, last) {
      var request = latest[box];
      if (!request || request.form !== "progress")
        return;
      if (last) {
        stopClock(request);
        if (request.state === "waiting") request.state = "answered";
        return;
      }
      if (request.state !== "waiting")
        return;
      request.held = false;
      request.line = el(box).textContent;
      armClock(request, progressNotice);
    },

    // The page shows the records of a direction with `show`.
    showTransfers: function (direction, show) { transferShown[direction] = show; },

    // What the slot of the request of `answerKind` just asked in `box`
    // answered: nothing (sent), the word of the manager that holds it (its
    // notice came while the slot ran), or why it sent nothing, which ends it
    // at once.
    sent: function (box, answerKind, label, answer) {
      if (!answer) return;
      var requests = pending[answerKind] || [];
      var request = requests[requests.length - 1];
      if (!request || request.held) return;
      requests.pop();
      endKind("Not sent: " + zorWords.cause(answer), [request]);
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
      if (answerKind) route(info, answerKind, outcome);
      else note("command", info);
    },
    // Texts of no kind that reach the callback of `answerKind` show in `box`
    // with `show`.
    showNotes: function (answerKind, box, show) { notes[answerKind] = { box: box, show: show }; },

    // Whether the latest request of `box` still waits for its answer (or
    // its end).
    isWaiting: function (box) { return !!latest[box] && latest[box].state === "waiting"; },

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
          say(box, labelled(request.label, "No answer: " + why), "failed");
          linkFailure(box);
        }
      }
      pending = {};
    }
  };
})();
