// The page's words for what the manager and its kit hand it: the causes of
// a link that did not come or went, the ends of transfers and copies, the
// reasons that requests went unanswered, the outcomes of project files. Their
// texts are the system's own and stay as they are; every box that shows one
// asks here, so that one cause reads the same wherever it shows.
(function () {
  "use strict";

  // The address of the latest Connect, and "address:port": a host that does
  // not answer is named by both, a name that does not resolve by the first.
  var host = "";
  var server = "";

  var LINK_LOST = "the link to the server was lost";
  var NOT_CONNECTED = "not connected to a server";

  // Whole texts. "" says nothing a person could use: the box shows its own
  // words alone.
  var WHOLE = {
    // Connection states, and the link status that stands for them when
    // nothing answers.
    "Can Not Reach The Host": function () { return "nothing answers at " + (server || "the server's address"); },
    // The manager's own, in its place, once it has looked the name up.
    "Host Not Found": function () { return (host || "the server's name") + " does not resolve to an address"; },
    "No IPv4 Address": function () {
      return (host || "the server's name") + " has no IPv4 address; the manager links over IPv4 only";
    },
    "Closed from host": "closed by the server",
    "Authentication failed": "the server refused the user name or password",
    "Max client reached": "the server takes no more clients",
    "Socket error": "a network error",
    "Timeout": "the server did not answer in time",
    "Too slow": "the server answered too slowly",
    "Invalid data": "the server sent data that cannot be read",
    "Closed": "",
    "": "",
    // Why the manager sent nothing.
    "Not connected": NOT_CONNECTED,
    "Not Ready": NOT_CONNECTED,
    // Why the kit ended a transfer.
    "the link to the server was lost": LINK_LOST,
    "the connection was stopped": "the link was stopped",
    "Donwload End": "",
    "Database is synced, no need to update it": "the file already holds the server's database",
    "Check Client - Server MD5 ... Same, upload not necessary":
      "the server already holds this database; nothing was sent",
    "No resources available in the server to send configuration file":
      "the server has no resources free to send its database",
    "Error reading the server configuration file": "the server could not read its database",
    "Can not finish download because server is shutdown": "the server is shutting down",
    "Can not write all data": "not all of it could be written to the file",
    // Of these, the manager knows only that two digests differ, one of them
    // the server's: not that the bytes do.
    "Md5 do not match, you must download database again":
      "the MD5 of the file received differs from the server's MD5 of its database; download it again",
    "Configuration file is too big": "the file is larger than the server takes",
    "Configuration file is empty": "the file is empty",
    "Upload chunk size is 0": "the file could not be sent in pieces",
    "Can not free temporary server resources file": "the server did not remove its temporary file",
    "Invalid count of written bytes": "the server reported a wrong count of bytes written",
    "MD5 do not match!": "the server's MD5 of the copy differs from the file's",
    "MD5 of new DB differ from source client file": "the server's new database differs from the file (MD5)",
    // Why a project file was not saved or opened.
    "Can't overwrite, file locked": "the file is locked and cannot be replaced",
    "Error opening DB, please check if you have qsqlite.dll in your sqldrivers folder":
      "the file cannot be opened as a project",
    "No file selected": "cancelled",
    // Why an installation was not sent.
    "No install folder given": "no install folder given",
    "Fil do not exist": "there is no such file"
  };

  // Texts that begin with a cause or a kind and go on with a detail: the
  // page's words for the beginning, then the detail.
  var LEADING = [
    ["Download ended: ", cause],
    ["The destination is one of the program's own files: ", function (rest) {
      return rest + " is one of the program's own files, which a download never replaces";
    }],
    ["Upload ended: ", cause],
    ["Can not read file ", function (rest) { return "cannot read " + rest; }],
    ["Can not write db in ", function (rest) { return "cannot write " + rest; }],
    ["Can not load setting data from ", function (rest) { return "the server's answer cannot be read: " + rest; }],
    ["Plugin archive not found: ", function (rest) { return "there is no plugin archive " + rest; }],
    ["Install folder holds ", function (rest) { return "the install folder holds " + rest; }],
    ["Install folder begins with ", function (rest) { return "the install folder begins with " + rest; }],
    ["Install folder has ", function (rest) { return "the install folder has " + rest; }],
    ["Install folder is ", function (rest) { return "the install folder is " + rest; }]
  ];

  // The page's words for `text`; a text it does not know (the server's own
  // answer, say) as it is.
  function cause(text) {
    text = text === undefined || text === null ? "" : String(text);
    if (WHOLE.hasOwnProperty(text)) {
      var words = WHOLE[text];
      return typeof words === "function" ? words() : words;
    }
    for (var i = 0; i < LEADING.length; i++) {
      if (text.indexOf(LEADING[i][0]) === 0)
        return LEADING[i][1](text.slice(LEADING[i][0].length));
    }
    return text;
  }

  // Why a download failed, from its error record: a body that is not the
  // length its head announced, lengths that differ and a server's silence
  // are told with their figures.
  function downloadFailure(record) {
    if (record.message === "The server sent nothing")
      return "the server sent nothing for " +
             (record.silence % 1000 === 0 ? record.silence / 1000 + " s" : record.silence + " ms");
    if (record.message === "The compressed body ended before its end")
      return "the compressed file ended before its end came: it was cut short";
    if (record.message === "The compressed body cannot be unpacked")
      return "the compressed file cannot be unpacked";
    if (record.message === "The server announced different lengths") {
      var lengths = record.lengths || [];
      return "the server announced " + (lengths.length === 2 ? "two" : lengths.length) + " different lengths: " +
             lengths.slice(0, -1).join(", ") + " and " + lengths[lengths.length - 1] + " bytes";
    }
    if (record.message !== "Body length differs from the announced length") return cause(record.message);
    if (typeof record.length !== "number") return "the server announced a length that cannot be read";
    return record.copied < record.length
      ? "only " + record.copied + " of the " + record.length + " bytes announced came"
      : record.copied + " bytes came where " + record.length + " were announced";
  }

  // The look of each outcome, the same in every box that shows one: the
  // class a box takes for it. Done reads green; failed, not sent and not
  // started (a refusal, a cancel) red; waiting (also for work under way)
  // grey; a warning (done, but not all of it confirmed, or not all of it as
  // the person sees it now) amber.
  var LOOKS = {
    done: "done",
    warning: "warning",
    failed: "failed",
    "not-sent": "failed",
    "not-started": "failed",
    waiting: "waiting"
  };

  // "" for a text that is no outcome (a note, a box emptied).
  function look(outcome) {
    return LOOKS.hasOwnProperty(outcome) ? LOOKS[outcome] : "";
  }

  // What a copy's end says of the part of the file that stays on the
  // server, after the rest of its words; "" when none does.
  function partialFile(report) {
    if (!report || !report.partial || !report.serverFile) return "";
    // Every byte was confirmed and only the digest is missing: the file may
    // well be whole, but nothing checked it.
    if (report.unchecked)
      return "; the " + report.partial + " bytes the server confirmed stay at " + report.serverFile +
             " on the server, unchecked";
    // Every byte was confirmed written and only the server's digest of them
    // differs: that digest may be wrong as well as the bytes, and nothing
    // here tells which.
    if (report.whole)
      return "; all " + report.partial + " bytes were written to " + report.serverFile + " on the server";
    // Counted from the bytes the server confirmed: a piece it took without
    // its answer coming may be there too.
    return "; a partial file of at least " + report.partial + " bytes stays at " + report.serverFile +
           " on the server";
  }

  // How a person calls a request of each kind the manager names.
  var KINDS = {
    upload: "the upload", download: "the download", copy: "the copy", install: "the plugin installation",
    md5: "the database MD5 request", "file-delete": "the file deletion", "folder-delete": "the folder deletion",
    "folder-create": "the folder creation", serial: "the serial request", command: "the command line",
    line: "the tool's command line"
  };
  function named(kind, file) {
    var name = KINDS[kind] || "the request";
    // Only one copy runs at a time, and which one is what a person asks.
    return file && kind === "copy" ? name + " of " + file : name;
  }

  // A bound's length as a person reads it: seconds up to a minute (a
  // fraction too, as tests shorten them), minutes past it.
  function span(seconds) {
    if (seconds < 60) return seconds + " s";
    var minutes = Math.floor(seconds / 60), rest = Math.round(seconds - minutes * 60);
    return minutes + " min" + (rest ? " " + rest + " s" : "");
  }

  // What a path the manager would not take for a plain file is.
  var KINDS_OF_PATHS = {
    fifo: "a FIFO", folder: "a folder", socket: "a socket", device: "a device", other: "neither a file nor a folder"
  };

  // Why the manager held or ended a request: a code with its values.
  var CODES = {
    // `answer`: the two answers could not be told apart, so this one goes
    // only once that one's answer has come.
    waiting: function (c) {
      if (c.answer)
        return "waiting for the answer to " + named(c.running, c.file) + " before it: the server's answers " +
               "would not say which of the two they answer...";
      return "waiting for " + named(c.running, c.file) + " to end...";
    },
    "hold-bound": function (c) { return named(c.what) + " has had no answer for " + span(c.seconds); },
    silent: function (c) { return "the server has not answered for " + span(c.seconds); },
    "answer-bound": function (c) { return "no answer in " + span(c.seconds); },
    // Several were under way when the server's answer left out what it
    // answered.
    "answer-unsure": function (c) {
      var said = c.text ? " (it read: " + c.text + ")" : "";
      if (!c.what || c.what === "command" || c.what === "line")
        return "an answer came, but it may be another command line's: it did not name its line while several " +
               "were under way" + said;
      return "an answer came, but it may be another " + named(c.what).replace(/^the /, "") + "'s: " +
             "it did not name what it answers while several were under way" + said;
    },
    "unreadable-answer": function (c) {
      return "the server's answer cannot be read" + (c.text ? ": " + c.text : "");
    },
    // Behind an ended request whose answer may still come: taken in turn,
    // the two answers could not be told apart. The manager makes the link
    // anew as soon as nothing else runs on it.
    "out-of-step": function (c) {
      var lost = named(c.what) + " before it has had no answer, and until it comes this one's could not be told " +
                 "from it";
      if (c.seconds === undefined) return "waiting: " + lost + "; the link is made anew once nothing else runs...";
      return lost + "; none came in " + span(c.seconds);
    },
    // The link is being made anew, where no answer of the old one comes.
    renewing: function (c) {
      var lost = c.what ? "the server never answered " + named(c.what) + " before it; " : "";
      if (c.seconds === undefined)
        return "waiting: " + lost + "the link is being made anew so that their answers cannot be mixed up...";
      return lost + "the link being made anew was not ready in " + span(c.seconds);
    },
    "link-lost": function (c) {
      var why = cause(c.state);
      return why ? LINK_LOST + " (" + why + ")" : LINK_LOST;
    },
    "heartbeat-restart": function () { return "the server was silent and the link was restarted"; },
    "new-connection": function () { return "a new connection was started"; },
    disconnected: function () { return "disconnected"; },
    aborted: function () { return "the link was stopped"; },
    "not-connected": function () { return NOT_CONNECTED; },
    server: function (c) { return c.text ? cause(c.text) : "the server refused it (error " + c.err + ")"; },
    "client-refused": function (c) { return "a request could not be sent (" + c.what + ")"; },
    "no-file": function (c) { return "there is no file " + c.path; },
    "not-plain": function (c) { return c.path + " is not a plain file (" + (KINDS_OF_PATHS[c.kind] || c.kind) + ")"; },
    "too-large": function (c) { return c.path + " is too large to copy (2 GB at most)"; },
    "name-too-long": function () { return "the name on the server is longer than 255 bytes"; },
    unreadable: function (c) { return "cannot read " + c.path; },
    // A copy is ended by the change; an upload was taken by the server as
    // the file was when it was sent for, and its end tells this beside its
    // own.
    changed: function (c) {
      if (c.during === "copy") return c.path + " changed while it was copied";
      if (c.since === "upload")
        return String(c.path).split(/[\\/]/).pop() + " changed after Upload was pressed: the server holds it as it " +
               "was then";
      return c.path + " changed while it was being read";
    },
    "no-digest": function (c) { return "the server has no MD5 of " + c.file; }
  };
  // What a request of `kind` sent to the server and left unanswered may
  // still have done there; "" for a question, which changes nothing.
  var MAY_HAVE = {
    "folder-create": "the folder may still have been created",
    "folder-delete": "the folder may still have been deleted",
    "file-delete": "the file may still have been deleted",
    command: "the command may still have run"
  };
  function mayHaveBeenDone(kind) { return MAY_HAVE[kind] || ""; }

  function why(c) {
    if (!c || !CODES.hasOwnProperty(c.code)) return c && c.code ? String(c.code) : "";
    return CODES[c.code](c);
  }
  // Why a request ended, as the clause of the request after it tells it:
  // an end that was about a request before it tells only its own part, or
  // each clause would carry the story of every request before it.
  function whyInClause(c) {
    if (c && c.code === "out-of-step" && c.seconds !== undefined)
      return "it waited for an earlier answer that never came";
    return why(c);
  }

  window.zorWords = {
    cause: cause,
    downloadFailure: downloadFailure,
    look: look,
    partialFile: partialFile,
    why: why,
    whyInClause: whyInClause,
    named: named,
    mayHaveBeenDone: mayHaveBeenDone,
    // "address:port" of the latest Connect; "" before the first.
    server: function () { return server; },
    // The server that Connect links to now.
    linking: function (address, port) {
      host = address;
      server = address + ":" + port;
    }
  };
})();
