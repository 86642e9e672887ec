#pragma once
// A page script for the start-up benchmark, added only when the program runs
// with CORVALENT_BENCH_MARKS set: it writes "corvalent-mark first-rows <ms>"
// to the console (which WebKit then writes to the program's standard error) once
// the history list shows rows with their commits after their frame was
// drawn, and "corvalent-mark rows <last row> <ms>" whenever the rows in view
// settle again (the benchmark presses End and waits for the last row).
// For the Changes benchmark: "status-sent", "status-text <bytes>" when the
// status reply's text reaches the page and "status-reply <bytes> <rows>" once
// it is parsed, "changes-rows <x> <y> <w> <h> <ms>"
// once the Changes list shows rows after their frame was drawn (x, y: the
// page's point of its fourth row, to click; w, h: the page's size), "row-clicked <pos>" when
// the page gets a click on a row, and "row-selected <pos> <ms>"
// once a clicked row is drawn selected, then "diff-shown <pos>" once that
// row's diff is drawn. "diff-sent", "diff-text <bytes>" and "diff-reply <bytes>"
// as for status, for each file diff call, and "counts-sent", "counts-text
// <bytes>", "counts-reply <bytes>" for the rows' line counts read after the
// status.

namespace corvalent::platform {

inline constexpr const char* kBenchMarks = R"JS(
(() => {
  const mark = (text) => console.info('corvalent-mark ' + text + ' ' + Date.now());
  const rows = () => {
    const list = document.querySelectorAll('.hist-list .row[id^="commit-"]');
    let last = -1;
    for (const r of list) {
      if (r.classList.contains('ph')) return -1;
      last = Math.max(last, Number(r.id.slice(7)));
    }
    return last;
  };
  let first = false;
  let timer = 0;
  const drawn = (fn) => requestAnimationFrame(() => setTimeout(fn, 0));
  // The status call through the same message handler as the shell's, to see the reply's text.
  const shell = window.__CORVALENT_SHELL__;
  const invoke = shell.invoke;
  shell.invoke = (cmd, args) => {
    if (cmd !== 'status' && cmd !== 'status_counts' && cmd !== 'file_diff') return invoke(cmd, args);
    const name = cmd === 'status' ? 'status' : cmd === 'file_diff' ? 'diff' : 'counts';
    mark(name + '-sent');
    return window.webkit.messageHandlers.corvalent
      .postMessage(JSON.stringify({ cmd, args: args ?? {} }))
      .then((text) => {
        mark(name + '-text ' + text.length);
        const r = JSON.parse(text);
        const rows = cmd === 'status' && r.ok ? ' ' + r.value.paths.length : cmd === 'status' ? ' -1' : '';
        mark(name + '-reply ' + text.length + rows);
        if (r.ok) return r.value;
        throw r.error;
      });
  };
  let changes = false;
  let clicked = -1;
  let diffFor = -1;
  document.addEventListener('click', (e) => {
    const row = e.target instanceof Element ? e.target.closest('.cf-row') : null;
    if (row) {
      clicked = Number(row.id.slice(3));
      mark('row-clicked ' + clicked);
    }
  }, true);
  const changesSeen = () => {
    if (!changes) {
      const rows = document.querySelectorAll('.changes:not([hidden]) .cf-row');
      if (rows.length < 4) return;
      changes = true;
      const r = rows[3].getBoundingClientRect();
      const at = [r.left + 40, r.top + r.height / 2, innerWidth, innerHeight].map(Math.round).join(' ');
      drawn(() => mark('changes-rows ' + at));
    }
    if (clicked >= 0 && document.getElementById('cf-' + clicked)?.getAttribute('aria-selected') === 'true') {
      const pos = clicked;
      clicked = -1;
      drawn(() => mark('row-selected ' + pos));
      // The selection clears the diff pane until the row's own diff is read.
      diffFor = pos;
      return;
    }
    if (diffFor >= 0 && document.querySelector('.changes:not([hidden]) .pane-body > :is(.diff, .diff-note)')) {
      const pos = diffFor;
      diffFor = -1;
      drawn(() => mark('diff-shown ' + pos));
    }
  };
  new MutationObserver(() => {
    changesSeen();
    if (!first) {
      if (rows() < 0) return;
      first = true;
      drawn(() => mark('first-rows'));
      return;
    }
    clearTimeout(timer);
    timer = setTimeout(() => {
      const last = rows();
      if (last >= 0) drawn(() => mark('rows ' + last));
    }, 100);
  }).observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ['class', 'hidden'] });
})();
)JS";

}  // namespace corvalent::platform
