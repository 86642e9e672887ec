#pragma once
// A page script for the start-up benchmark, added only when the program runs
// with CORVALENT_BENCH_MARKS set: it writes "corvalent-mark first-rows <ms>"
// to the console (which WebKit then writes to the program's standard error) once
// the history list shows rows with their commits after their frame was
// drawn, and "corvalent-mark rows <last row> <ms>" whenever the rows in view
// settle again (the benchmark presses End and waits for the last row).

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
  new MutationObserver(() => {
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
  }).observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ['class'] });
})();
)JS";

}  // namespace corvalent::platform
