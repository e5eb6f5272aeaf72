// The page's project, local database and ETS archive tools.
(function () {
  "use strict";

  var projectPath = "";
  var projectFolder = "";
  var archivePath = "";

  function el(id) { return document.getElementById(id); }
  function desk() { return window.zorDesk; }

  // What a save or an open did, in the page's words; a cancel that names a
  // reason is a failure.
  var PROJECT_WORDS = {
    save: { ok: "Saved to ", not: "Not saved: " },
    open: { ok: "Opened ", not: "Not opened: " }
  };

  function showProjectResult(text, action) {
    var result;
    try { result = JSON.parse(text); } catch (e) { result = { status: "error", message: String(text) }; }
    var words = PROJECT_WORDS[action];
    var state = el("project-state");
    if (result.status === "ok")
      state.textContent = words.ok + (result.name || result.path);
    else if (result.status === "cancel" && !result.message)
      state.textContent = words.not + "cancelled";
    else
      state.textContent = words.not + (zorWords.cause(result.message) || "there is no such file");
    var failed = result.status === "error" || (result.status === "cancel" && result.message);
    // "state" stays: it gives the line its fixed place.
    state.className = "state" + (result.status === "ok" ? " ready" : failed ? " failed" : "");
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
    if (result.status === "ok")
      el("project-json").value = desk().readAbsoluteFile(desk().applicationPath() + "/data/project/project.data");
  }

  // The objects are stored as they stand, and a project that is not JSON
  // cannot be used once opened again: refused before any dialog, with the
  // parser's reason.
  function saveProject(askForName) {
    if (!desk()) return;
    var objects = el("project-json").value;
    try {
      JSON.parse(objects);
    } catch (e) {
      var state = el("project-state");
      state.textContent = "Not saved: the objects are not JSON (" + e.message + ")";
      state.className = "state failed";
      return;
    }
    showProjectResult(desk().saveProject(objects, askForName ? "" : projectPath, projectFolder), "save");
  }

  function clearProject() {
    if (!desk()) return;
    desk().clearProject();
    projectPath = "";
    el("project-json").value = "";
    var state = el("project-state");
    state.textContent = "Project cleared";
    state.className = "state ready";
  }

  function showQueryState(text, look) {
    var state = el("query-state");
    state.textContent = text;
    state.className = "state" + (look ? " " + look : "");
  }

  // Rows of any shape: the columns are every key that any row holds. A
  // statement that failed still brings the rows it gave before, and why it
  // failed. A statement without columns (insert, create table...) brings
  // no rows but how many rows it changed.
  function showRows(rows, error, changed) {
    var table = el("query-rows");
    table.innerHTML = "";
    if (!Array.isArray(rows)) {
      showQueryState("The local database cannot be opened", "failed");
      return;
    }
    var count = rows.length + (rows.length === 1 ? " row" : " rows");
    if (error)
      showQueryState(rows.length ? count + ", then failed: " + error : "Failed: " + error, "failed");
    else if (typeof changed === "number")
      showQueryState("Statement ran: " + changed + (changed === 1 ? " row" : " rows") + " changed");
    else
      showQueryState(count);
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
    if (!path) return;
    archivePath = path;
    var names = desk().ETSProject_fileList(path).split("\n").filter(function (name) { return name; });
    var list = el("ets-entries");
    list.innerHTML = "";
    el("ets-entry").textContent = "";
    el("ets-state").textContent = names.length ? path : "No ETS archive: " + path;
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
  window.desktopApp.queryResponse = function (rows, error, changed) { showRows(rows, error, changed); };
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
