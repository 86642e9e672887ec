// Stand-in page until the real one is built: shows the backend's version.
const root = document.getElementById("root");
const line = document.createElement("p");
root.append(line);
window.__CORVALENT_SHELL__.invoke("core_version", {}).then(
  (version) => {
    line.textContent = "Corvalent " + version;
    document.body.dataset.coreVersion = version;
    performance.mark("first-render");
  },
  (err) => {
    line.textContent = "Couldn't reach the backend: " + String(err);
  },
);
