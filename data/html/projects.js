// The page's project, local database and ETS archive tools.
(function () {
  "use strict";

  var projectPath = "";
  var projectFolder = "";
  var archivePath = "";
  // The objects as last saved or opened ("" for none): what differs from
  // them is not saved.
  var savedObjects = "";

  function el(id) { return document.getElementById(id); }
  function desk() { return window.zorDesk; }

  // What a save or an open did, in the page's words; a cancel that names a
  // reason is a failure.
  var PROJECT_WORDS = {
    save: { ok: "Saved to ", not: "Not saved: " },
    open: { ok: "Opened ", not: "Not opened: " }
  };

  // "state" stays: it gives the line its fixed place.
  function showState(id, text, outcome) {
    var state = el(id);
    var look = zorWords.look(outcome);
    state.textContent = text;
    state.className = "state" + (look ? " " + look : "");
  }

  function showProjectResult(text, action) {
    var result;
    try { result = JSON.parse(text); } catch (e) { result = { status: "error", message: String(text) }; }
    var words = PROJECT_WORDS[action];
    if (result.status === "ok")
      showState("project-state", words.ok + (result.name || result.path), "done");
    else if (result.status === "cancel" && !result.message)
      showState("project-state", words.not + "cancelled", "not-started");
    else
      showState("project-state", words.not + (zorWords.cause(result.message) || "there is no such file"), "failed");
    if (result.status === "ok" && result.path) {
      projectPath = result.path;
      // The file's own folder is the project's folder from now on.
      var folder = folderOf(result.path);
      if (folder)
        showFolder(folder);
    }
    return result;
  }

  // The folder part of a project file's path; "" for a bare file name.
  function folderOf(path) {
    var cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
    if (cut < 0)
      return "";
    // A root keeps its separator: "/", "C:/".
    return path.slice(0, cut === 0 || path.charAt(cut - 1) === ":" ? cut + 1 : cut);
  }

  function showFolder(folder) {
    projectFolder = folder;
    el("project-folder").textContent = folder || "(none)";
  }

  function openProject() {
    if (!desk()) return;
    var result = showProjectResult(desk().loadProject("", projectFolder), "open");
    if (result.status === "ok") {
      el("project-json").value = desk().readAbsoluteFile(desk().applicationPath() + "/data/project/project.data");
      savedObjects = el("project-json").value;
    }
  }

  // The objects are stored as they stand, and a project that is not JSON
  // cannot be used once opened again: refused before any dialog, with the
  // parser's reason. The parser's reason for nothing at all tells a person
  // less than that the project is empty.
  function saveProject(askForName) {
    if (!desk()) return;
    var objects = el("project-json").value;
    if (!objects.trim()) {
      showState("project-state", "Not saved: the project is empty: type its objects (JSON) first", "not-started");
      return;
    }
    try {
      JSON.parse(objects);
    } catch (e) {
      showState("project-state", "Not saved: the objects are not JSON (" + e.message + ")", "not-started");
      return;
    }
    var result = showProjectResult(desk().saveProject(objects, askForName ? "" : projectPath, projectFolder), "save");
    if (result.status === "ok") savedObjects = objects;
  }

  // Clear drops the typed objects with the working assets; objects that
  // are not saved as they stand go only when the person says so.
  function clearProject() {
    if (!desk()) return;
    if (el("project-json").value !== savedObjects &&
        !window.confirm("Clear the project? Its objects are not saved and will be lost.")) {
      showState("project-state", "Not cleared: cancelled", "not-started");
      return;
    }
    desk().clearProject();
    projectPath = "";
    savedObjects = "";
    el("project-json").value = "";
    showState("project-state", "Project cleared", "done");
  }

  function showQueryState(text, outcome) { showState("query-state", text, outcome); }

  // Rows of any shape: the columns are every key that any row holds. A
  // statement that failed still brings the rows it gave before, and why it
  // failed. A statement without columns (insert, create table...) brings
  // no rows but how many rows it changed. A text the manager did not run
  // (none or several statements) comes with its sentence saying why.
  function showRows(rows, error, changed, notRun) {
    var table = el("query-rows");
    table.innerHTML = "";
    if (!Array.isArray(rows)) {
      showQueryState("The local database cannot be opened", "failed");
      return;
    }
    if (notRun) {
      showQueryState(error, "failed");
      return;
    }
    var count = rows.length + (rows.length === 1 ? " row" : " rows");
    if (error)
      showQueryState(rows.length ? count + ", then failed: " + error : "Failed: " + error, "failed");
    else if (typeof changed === "number")
      showQueryState("Statement ran: " + changed + (changed === 1 ? " row" : " rows") + " changed", "done");
    else
      showQueryState(count, "done");
    var columns = [];
    rows.forEach(function (row) {
      Object.keys(row).forEach(function (key) { if (columns.indexOf(key) < 0) columns.push(key); });
    });
    if (!columns.length) return;
    var head = table.createTHead().insertRow();
    columns.forEach(function (column) {
      var th = document.createElement("th");
      th.textContent = column;
      head.appendChild(th);
    });
    var body = table.createTBody();
    rows.forEach(function (row) {
      var tr = body.insertRow();
      columns.forEach(function (column) {
        var value = row[column];
        tr.insertCell().textContent = value === null || value === undefined ? "NULL" : String(value);
      });
    });
  }

  function openArchive() {
    if (!desk()) return;
    var path = desk().getOpenFileName("Open ETS project", "", "ETS projects (*.knxproj *.zip);;All files (*)");
    if (!path) {
      // The entries below stay those of the archive opened before.
      showState("ets-state", "Not opened: cancelled" +
                (archivePath && el("ets-entries").children.length ? "; the entries below are still those of " +
                 archivePath : ""), "not-started");
      return;
    }
    archivePath = path;
    var names = desk().ETSProject_fileList(path).split("\n").filter(function (name) { return name; });
    var list = el("ets-entries");
    list.innerHTML = "";
    el("ets-entry").textContent = "";
    showState("ets-state", names.length ? path : "No ETS archive: " + path, names.length ? "done" : "failed");
    names.forEach(function (name) {
      var item = document.createElement("li");
      item.textContent = name;
      item.onclick = function () { showEntry(name); };
      list.appendChild(item);
    });
  }

  function showEntry(name) {
    el("ets-entry").textContent = desk().ETSProject_readFile(archivePath, name);
  }

  // Called by the manager by name.
  window.desktopApp = window.desktopApp || {};
  window.desktopApp.queryResponse = function (rows, error, changed, notRun) {
    showRows(rows, error, changed, notRun);
  };
  window.desktopApp.projectFolder = showFolder;

  window.zorTools = { openArchive: openArchive, showEntry: showEntry };

  el("project-open").onclick = openProject;
  el("project-save").onclick = function () { saveProject(!projectPath); };
  el("project-save-as").onclick = function () { saveProject(true); };
  el("project-clear").onclick = clearProject;
  el("project-choose-folder").onclick = function () { if (desk()) desk().choosePath(); };
  el("query-run").onclick = function () { if (desk()) desk().queryExecute(el("query-text").value); };
  el("ets-open").onclick = openArchive;
})();
