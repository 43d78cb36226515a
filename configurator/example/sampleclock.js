// The sample clock component: shows the time under a title, in the
// configured time zone, with or without seconds. Its configuration text is
// "title=...", "zone=..." and "seconds=0|1" lines, values URI-encoded.
function sampleClock(element, configuration) {
  var settings = { title: "Clock", zone: "UTC", seconds: "1" };
  configuration.split("\n").forEach(function (line) {
    var eq = line.indexOf("=");
    if (eq > 0) settings[line.slice(0, eq)] = decodeURIComponent(line.slice(eq + 1));
  });
  function tick() {
    var options = { timeZone: settings.zone, hour: "2-digit", minute: "2-digit" };
    if (settings.seconds === "1") options.second = "2-digit";
    element.textContent = settings.title + " " + new Date().toLocaleTimeString([], options);
  }
  tick();
  return setInterval(tick, 1000);
}
