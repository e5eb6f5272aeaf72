// Requests to the server and the way back of their answers.
//
// Every request the manager takes has an identity of its own. It tells the
// page that identity while the slot that took it runs, through
// zorRequests.notice({id, kind, state: "taken"}), and the page binds it to the
// request it just asked. Everything after that names the identity:
// - notices {id, kind, state, cause}: "held" (it waits for what runs, named
//   in the cause), "sent" (a held one went out), "not-sent" (it never will)
//   and "ended" (it ended without its answer: the link went, say); the
//   cause is a code with its values, which zorWords turns into words;
// - transfer records, as callback(record, id);
// - text answers, as callback(text, kind, err, id), err being the server's
//   error number (0: none);
// - copy and installation reports, as callback(report, id).
// The page shows each on its own request's box; what names a request it
// never knew shows nowhere. A box shows its latest request in that one's own
// words, and after them, once it has ended, the end of the request right
// before it in the box, as a clause naming that request and how it ended:
// an end is never dropped because a later request exists, and nothing of an
// earlier request lands on the latest one's words. A clause tells of that
// one request alone, never what it told of the one before it, so that a
// line stays as long after many presses as after two. A box whose latest
// request waits behind an earlier one of the same box follows that earlier
// one, and says so.
//
// A box ends with the answer to its latest request, and keeps naming the
// end of the one before it until another request takes it: a deletion asked
// is a deletion reported. A request says at once that it waits, and after a
// quiet spell that no answer has come yet; the manager ends it once its
// bound has passed. An answer that comes after that end still shows, on its
// own request's words (or as its clause), marked late.
(function () {
  "use strict";

  // How long a request may stay unanswered (and running work without news)
  // before its box says so, and how often the box counts the wait on.
  var settings = { quietAfter: 30000, countEvery: 1000 };

  function el(id) { return document.getElementById(id); }

  function say(box, text, outcome) {
    var out = el(box);
    var look = zorWords.look(outcome);
    out.textContent = text;
    out.className = "out" + (look ? " " + look : "");
  }

  // A spell that has passed: whole seconds, and minutes past the first.
  function spell(ms) {
    var seconds = ms < 1000 ? Math.round(ms / 100) / 10 : Math.floor(ms / 1000);
    if (seconds < 60) return seconds + " s";
    return Math.floor(seconds / 60) + " min " + seconds % 60 + " s";
  }

  // A text of a box whose texts all begin with its tool's label (two tools
  // share a panel, and their boxes must not read alike).
  function labelled(label, text) {
    return label ? label + text.charAt(0).toLowerCase() + text.slice(1) : text.charAt(0).toUpperCase() + text.slice(1);
  }

  var MAYBE = "the server may be busy or unreachable. Still waiting...";
  var EARLIER = "Earlier link: ";

  var requests = {};     // identity -> a request the manager still knows
  var unanswered = {};   // identity -> a text request that ended unanswered
  var latest = {};       // box -> its latest request
  var asking = null;     // the request whose slot runs now
  var linkFailures = {}; // box -> the failure text it shows because of the link
  var notes = {};        // kind -> {box, show}: texts of that kind that answer nothing

  function stopClock(request) {
    clearTimeout(request.clock);
    request.clock = null;
  }

  function isShown(request) { return latest[request.box] === request; }

  // The end of the request right before `request` in its box, which it
  // names after its own words: " (the upload before it: done)".
  function beforeIt(request) {
    return request && request.clause ? " (" + request.clause.text + ")" : "";
  }
  // The words of `request`, the latest of its box, with that end.
  function sayOwn(request, text, outcome) {
    say(request.box, text + beforeIt(request), outcome);
  }
  // `earlier` ended with `words` once a later request had taken its box:
  // the latest one names that end from now on when `earlier` is the one
  // right before it. Its box shows it at once, unless `quiet` (the caller
  // shows that end in full itself). An installation's list takes it as a
  // line of its own. False when `earlier` is the latest.
  function endBefore(earlier, words, quiet) {
    var last = latest[earlier.box];
    if (last === earlier) return false;
    var clause = zorWords.named(earlier.kind) + " before it: " + words;
    if (!last) {
      // The box was given to a refusal since: the end shows on its own.
      if (!quiet) say(earlier.box, labelled("", clause), earlier.failed ? "failed" : "");
      return true;
    }
    // An end of one further back was told, or could have been, by the
    // request after it, whose own end the latest names.
    if (last.before !== earlier) return true;
    var old = beforeIt(last);
    // A late answer takes the place of the end it follows.
    last.clause = { text: clause, of: earlier };
    if (quiet) return true;
    if (last.tool && last.tool.earlierEnded) {
      last.tool.earlierEnded(last, clause);
      return true;
    }
    var out = el(last.box);
    var text = out.textContent;
    if (old && text.slice(-old.length) === old) text = text.slice(0, -old.length);
    out.textContent = text + beforeIt(last);
    if (last.form === "progress" && last.state === "waiting") last.line = out.textContent;
    return true;
  }
  // What names the file a request was about, before its end's words.
  function fileOf(request) { return request.file ? request.file + ": " : ""; }

  function armClock(request) {
    stopClock(request);
    // An installation's list says what each step did; its bound is the
    // manager's.
    if (request.kind === "install") return;
    var since = Date.now();
    function show(first) {
      request.clock = null;
      if (!isShown(request) || request.state !== "waiting") return;
      var quiet = spell(first ? settings.quietAfter : Math.max(settings.quietAfter, Date.now() - since));
      if (request.form === "progress")
        say(request.box, request.line + " \u2014 nothing has come for " + quiet + ": " + MAYBE, "waiting");
      else
        sayOwn(request, labelled(request.label, "No answer yet after " + quiet + ": " + MAYBE), "waiting");
      // Counted on for as long as it lasts.
      request.clock = setTimeout(show, settings.countEvery);
    }
    request.clock = setTimeout(function () { show(true); }, settings.quietAfter);
  }

  // A new request takes the box from the one before it.
  function take(box, kind, form) {
    var before = latest[box];
    if (before) {
      stopClock(before);
      // Only the latest names the one before it: a chain of them would
      // keep every request of the box.
      before.before = null;
    }
    delete linkFailures[box];
    var request = { box: box, kind: kind, form: form, state: "asking", id: 0, clock: null,
                    before: before || null, clause: null, server: zorWords.server(), askedAt: Date.now() };
    latest[box] = request;
    asking = request;
    return request;
  }

  // The box shows a failure because the link is gone or not there; it goes
  // when the link is back. It answers no request.
  function linkFailure(box) {
    linkFailures[box] = el(box).textContent;
    if (latest[box] && latest[box].state !== "waiting" && latest[box].state !== "held") delete latest[box];
  }

  // The request ended without its answer: `notSent` when it never went out.
  function endWithout(request, cause, notSent) {
    stopClock(request);
    request.state = "ended";
    request.failed = true;
    request.notSent = notSent;
    request.cause = cause;
    delete requests[request.id];
    if (request.form === "progress") {
      request.tool.end(request, cause, notSent);
      return;
    }
    var words = zorWords.why(cause);
    // Sent and unanswered: the server may have carried it out all the same,
    // and its answer may still come.
    var maybe = notSent ? "" : zorWords.mayHaveBeenDone(request.kind);
    if (maybe) maybe = "; " + maybe;
    var code = cause && cause.code;
    if (!notSent && code === "answer-bound") unanswered[request.id] = request;
    // Those causes say themselves what came of the answer.
    var lead = notSent ? "not sent: "
      : code === "answer-bound" || code === "answer-unsure" || code === "unreadable-answer" ? "" : "no answer: ";
    if (endBefore(request, fileOf(request) + lead + zorWords.whyInClause(cause) + maybe)) return;
    if (notSent && !request.label) {
      // A box of several tools names which request was not sent.
      sayOwn(request, labelled("", zorWords.named(request.kind).replace(/^the /, "") + " not sent: " + words),
             "failed");
      return;
    }
    sayOwn(request, labelled(request.label, lead + words + maybe), "failed");
  }

  // The answer of a request that its bound had ended: it shows where that
  // request's end shows, marked late.
  function answeredLate(request, text, err) {
    delete unanswered[request.id];
    var words = err ? zorWords.why({ code: "server", text: text, err: err }) : text || "(no answer text)";
    words = "late answer after " + spell(Date.now() - request.askedAt) + ": " + words;
    request.failed = !!err;
    if (endBefore(request, fileOf(request) + words)) return;
    sayOwn(request, labelled(request.label, words), err ? "failed" : "done");
  }

  function notice(n) {
    if (!n || !n.id) return;
    if (n.state === "taken") {
      if (asking && !asking.id && asking.kind === n.kind) {
        asking.id = n.id;
        requests[n.id] = asking;
        if (asking.form === "progress" || asking.state === "asking") asking.state = "waiting";
      }
      return;
    }
    var request = requests[n.id];
    if (!request) return;
    switch (n.state) {
    case "held":
      stopClock(request);
      request.state = "held";
      request.heldCause = n.cause;
      if (request.form === "progress")
        request.tool.held(request, n.cause);
      else if (isShown(request))
        sayOwn(request, labelled(request.label, zorWords.why(n.cause)), "waiting");
      break;
    case "sent":
      if (request.state !== "held") break;
      request.state = "waiting";
      if (request.form === "progress")
        request.tool.sent(request);
      else if (isShown(request))
        sayOwn(request, request.waiting, "waiting");
      if (isShown(request)) {
        if (request.form === "progress") request.line = el(request.box).textContent;
        armClock(request);
      }
      break;
    case "not-sent":
      endWithout(request, n.cause, true);
      break;
    case "ended":
      endWithout(request, n.cause, false);
      break;
    }
  }

  // A text answer to request `id`; `late` when that one had ended without
  // it.
  function answered(text, err, id, late) {
    if (late) {
      if (unanswered.hasOwnProperty(id)) answeredLate(unanswered[id], text, err);
      return;
    }
    var request = requests[id];
    if (!request || request.form !== "text") return;
    delete requests[id];
    stopClock(request);
    request.state = "answered";
    request.failed = !!err;
    var words = err ? zorWords.why({ code: "server", text: text, err: err }) : text || "(no answer text)";
    if (endBefore(request, fileOf(request) + words)) return;
    request.onAnswer(text, err);
    var more = beforeIt(request);
    if (more) el(request.box).textContent += more;
  }

  window.zorRequests = {
    settings: settings,
    labelled: labelled,
    notice: notice,

    // A request whose answer is one text; onAnswer(text, err) shows it, in
    // the box, while the request is the box's latest. `waiting` shows until
    // then, `label` starts the box's texts, `file` (if any) names what it is
    // about once a later request has taken the box. The slot is called
    // next, and `sent` after it.
    ask: function (box, kind, label, waiting, onAnswer, file) {
      var request = take(box, kind, "text");
      request.label = label;
      request.file = file || "";
      request.waiting = waiting;
      request.onAnswer = onAnswer;
      say(box, waiting, "waiting");
      armClock(request);
    },

    // What the slot of the request just asked answered: nothing (it went
    // out or is held), or why it sent nothing, which ends it at once.
    sent: function (box, kind, label, answer) {
      var request = asking;
      asking = null;
      if (!request || request.box !== box || request.state === "ended") return;
      if (answer && !request.id) endWithout(request, { code: "not-connected" }, true);
    },

    // Work that reports as it goes (a transfer, a copy, an installation):
    // `tool` shows it in `box` with record(request, record), held(request,
    // cause), sent(request) and end(request, cause, notSent). The slot is
    // called next, and `asked` after it.
    follow: function (box, kind, file, tool) {
      var request = take(box, kind, "progress");
      request.file = file;
      request.tool = tool;
      request.line = el(box).textContent;
      armClock(request);
      return request;
    },
    asked: function () {
      var request = asking;
      asking = null;
      // Not taken: nothing went out, and nothing will come.
      if (request && !request.id) {
        stopClock(request);
        request.state = "ended";
      }
      return request;
    },

    // The records and reports of work: each goes to its own request.
    record: function (id, record) {
      var request = requests[id];
      if (!request || request.form !== "progress") return;
      var last = record.last;
      request.tool.record(request, record.value);
      if (last) {
        stopClock(request);
        request.state = "answered";
        delete requests[id];
      } else if (isShown(request) && request.state === "waiting") {
        request.line = el(request.box).textContent;
        armClock(request);
      }
    },

    // The end of the request before it that a box's latest request names
    // after its own words, and an earlier request's end, which the latest of
    // its box names from now on when it is the one right before it (false
    // when `earlier` is itself the latest).
    beforeIt: beforeIt,
    endBefore: endBefore,

    // The request that `box` shows now, and the earlier ones of the box the
    // manager still runs.
    latest: function (box) { return latest[box] || null; },
    isWaiting: function (box) {
      var request = latest[box];
      return !!request && (request.state === "waiting" || request.state === "held" || request.state === "asking");
    },
    isHeld: function (box) { return !!latest[box] && latest[box].state === "held"; },

    // The shared callback: transfer records and the texts of the
    // deletions, the database MD5 and the serial.
    onFeedback: function (answer, kindOrId, err, id, late) {
      if (answer !== null && typeof answer === "object") {
        zorRequests.record(kindOrId, { value: answer, last: answer.IsEnd === "true" });
        return;
      }
      // Sent on its own by a login report, never as an answer.
      if (typeof answer === "string" && answer.indexOf("Authentication Response ") === 0)
        return;
      if (kindOrId)
        answered(answer === undefined ? "" : String(answer), Number(err) || 0, id, late === true);
    },
    onFolderCreated: function (info, kind, err, id, late) {
      answered(String(info), Number(err) || 0, id, late === true);
    },
    onCommandLine: function (info, kind, err, id, late) {
      if (kind) answered(String(info), Number(err) || 0, id, late === true);
      else if (notes.command && !linkFailures.hasOwnProperty(notes.command.box))
        notes.command.show(info === undefined ? "" : String(info));
    },
    // Texts of no kind that reach the callback of `kind` show in `box` with
    // `show`, and answer no request there.
    showNotes: function (kind, box, show) { notes[kind] = { box: box, show: show }; },

    linkFailure: linkFailure,

    // A new link: what failed for want of a link is past.
    linkReady: function () {
      for (var box in linkFailures) {
        var out = el(box);
        if (out.textContent === linkFailures[box]) {
          out.textContent = "";
          out.classList.remove("failed");
        }
      }
      linkFailures = {};
      // The answers of the link before are owed no more.
      unanswered = {};
    },
    // Whether `box` shows the end of a request of the link before, which
    // stays, marked as of that link (by `mark(marked)` when given, for a box
    // that is no single text, where `marked(text)` gives a text its mark);
    // what only told the server's state then (a digest, a serial, a tool's
    // answer) goes with the old link.
    keepEnd: function (box, mark) {
      var request = latest[box];
      if (!request || request.state === "waiting" || request.state === "held" || request.state === "asking")
        return false;
      if (!request.failed && request.form === "text") return false;
      var out = el(box);
      if (!out || !out.textContent) return false;
      // Named by its server when the new link goes to another one. A mark
      // given on a link before gives way: the link after a new link to the
      // same server may go to another.
      var named = "Earlier link to " + request.server + ": ";
      var prefix = request.server && request.server !== zorWords.server() ? named : EARLIER;
      var marked = function (text) {
        if (text.indexOf(EARLIER) === 0) text = text.slice(EARLIER.length);
        else if (request.server && text.indexOf(named) === 0) text = text.slice(named.length);
        return prefix + text;
      };
      if (mark) mark(marked);
      else out.textContent = marked(out.textContent);
      return true;
    }
  };
})();
