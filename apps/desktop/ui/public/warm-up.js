// The text machinery (the system's font lookup, a first layout) and the date
// formatting, set up while the page's script is still on its way: the first
// rows would wait for them otherwise. The rows' own faces are declared by the
// stylesheet, which isn't in yet: the page's script asks for them (startReads).
(function () {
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
