// A script error while the report is drawn is written into the page, where the
// reader and the report's test see it.
window.onerror = function (message, source, line) {
    var shown = document.createElement("div");
    shown.id = "script-error";
    shown.textContent = "The report's charts could not be drawn: " + message + " (line " + line + ")";
    (document.body || document.documentElement).appendChild(shown);
};
