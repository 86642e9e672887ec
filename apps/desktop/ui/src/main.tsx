import '@fontsource-variable/geist';
import '@fontsource/intel-one-mono/400.css';
import '@fontsource/intel-one-mono/500.css';
import './styles.css';
import { useEffect } from 'react';
import { createRoot } from 'react-dom/client';
import { flushSync } from 'react-dom';
import { App } from './App';
import { initTheme } from './theme';
import { readStartAhead } from './page/startReads';
import { PAGE } from './history/cache';
import { installTooltips } from './ui/tooltip';

// The scheme is applied before anything is drawn, so no window flashes in the wrong colours.
initTheme();
readStartAhead(PAGE);
installTooltips();
// Rendered as the script runs, so that the page's start (App's first
// commit) is under way before the document has even finished loading.
const root = createRoot(document.getElementById('root')!);
flushSync(() =>
  root.render(
    <>
      <App />
      <FirstRender />
    </>,
  ),
);

// Marks the first commit of the page (the start-up benchmark reads it: the
// web view keeps no paint timings).
function FirstRender() {
  useEffect(() => {
    performance.mark('first-render');
  }, []);
  return null;
}
