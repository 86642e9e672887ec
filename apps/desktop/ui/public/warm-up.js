// The text machinery (the system's font lookup, the faces the first rows are
// drawn with) and the date formatting, set up while the page's script is
// still on its way: the first rows would wait for them otherwise.
(function () {
  var fonts = document.fonts;
  if (fonts && fonts.load) {
    ["13px 'Geist Variable'", "12px 'Intel One Mono'", "500 12px 'Intel One Mono'"].forEach(function (f) {
      fonts.load(f).catch(function () {});
    });
  }
  var probe = document.createElement('div');
  probe.setAttribute('aria-hidden', 'true');
  probe.style.cssText = 'position:absolute;visibility:hidden';
  probe.textContent = 'Aa';
  var code = document.createElement('span');
  code.className = 'mono';
  code.textContent = '0a';
  probe.appendChild(code);
  document.body.appendChild(probe);
  void probe.offsetWidth;
  probe.remove();
  new Intl.DateTimeFormat(undefined, { day: 'numeric', month: 'short' }).format(0);
})();
