// The panel page: draws each window's and virtual-cockpit surface's frames
// as they arrive (Server-Sent Events carrying PNG pictures), one after
// another or on a screen where the server places them; routes clicks to the
// tool, shows the cursor each click zone names and the gauge's tooltip, and
// sets host variables. Everything it shows it takes from the server's JSON.
'use strict';

const page = {
  layout: null,
  frame: 0,          // the latest frame whose pictures are on the canvases
  stateFrame: 0,     // the latest frame whose state is shown
  windows: new Map(), // window or surface number -> { figure, canvas, context, drawn, hover, tooltip, ... }
  rows: new Map(),    // token -> { slider, box, now, error }
  logRuns: new Map(), // lookups counted on one line since the last event
  drawing: Promise.resolve(), // the frames being drawn, in the order they came
  stoppedLabels: new Map(), // gauge index -> { label, gauge }: the label over a stopped gauge
  verdictTags: new Map(), // gauge index -> the tag of gau-check's verdict on its module (--check-on-reload)
  overlays: new Map(),    // gauge index -> { windowLayout, labels, tags }: what the page lays over and under it
  view: 'windows',    // 'windows': one after another; 'screen': where the server places them
  screen: null,       // the latest /api/screen answer
  screenRequests: 0,  // counts them, so that only the latest asked for is shown
  hostAnswers: new Map(), // 'variable TOKEN' or 'setting NAME' -> the element showing its value
};
window.panelPage = page;

// Cursors as the gauges name them: arrows drawn here, the hand the browser's own.
function arrowCursor(up) {
  const path = up ? 'M8 1 L15 9 L10.5 9 L10.5 17 L5.5 17 L5.5 9 L1 9 Z' : 'M8 17 L15 9 L10.5 9 L10.5 1 L5.5 1 L5.5 9 L1 9 Z';
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="16" height="18"><path d="${path}" fill="white" stroke="black" stroke-width="1"/></svg>`;
  return `url("data:image/svg+xml,${encodeURIComponent(svg)}") 8 ${up ? 1 : 17}, ${up ? 'n-resize' : 's-resize'}`;
}
const cursors = {
  'up arrow': arrowCursor(true),
  'down arrow': arrowCursor(false),
  'hand': 'pointer',
};

function formatNumber(value) {
  if (typeof value === 'string') return value;
  if (Number.isInteger(value)) return String(value);
  return Number(value.toPrecision(8)).toString();
}

function element(tag, attributes = {}, text) {
  const made = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) made.setAttribute(name, value);
  if (text !== undefined) made.textContent = text;
  return made;
}

async function post(path, fields) {
  const response = await fetch(path, { method: 'POST', body: new URLSearchParams(fields) });
  const text = await response.text();
  if (!response.ok) throw new Error(text.trim() || `HTTP ${response.status}`);
  return text ? JSON.parse(text) : null;
}

// A zone as people read it: counted from 1, as the reference and the event
// log count them (the layout's and /api/click's zone indices count from 0).
const zoneName = (index) => `zone ${index + 1}`;

// The mouse flags a zone takes, by the names the bench gives them (a number
// where it knows no name).
const takesText = (zone) => zone.takes.map((t) => t.name).join(', ') || 'no click';

// The topmost gauge at a window point, and the first of its zones there.
function hit(windowLayout, x, y) {
  const inside = (box) => x >= box.x && y >= box.y && x < box.x + box.width && y < box.y + box.height;
  for (let i = windowLayout.gauges.length - 1; i >= 0; --i) {
    const gauge = windowLayout.gauges[i];
    if (!inside(gauge.box)) continue;
    const zone = gauge.zones.findIndex((z) => inside(z.box));
    return { gauge, zone: zone < 0 ? null : zone };
  }
  return null;
}

function facePoint(gauge, x, y) {
  return {
    x: Math.floor((x - gauge.box.x + 0.5) * gauge.face_width / gauge.box.width),
    y: Math.floor((y - gauge.box.y + 0.5) * gauge.face_height / gauge.box.height),
  };
}

// What a gauge is called on the page: an HTML gauge has no gauge name, only its file.
const gaugeName = (gauge) => gauge.gauge || gauge.module;

// Where a box of a window's picture lies over its canvas, in fractions of
// the picture: the canvas may be drawn at another size (on the screen view).
const percent = (value, whole) => `${100 * value / whole}%`;
function placeOver(node, box, windowLayout) {
  Object.assign(node.style, {
    left: percent(box.x, windowLayout.width), top: percent(box.y, windowLayout.height),
    width: percent(box.width, windowLayout.width), height: percent(box.height, windowLayout.height),
  });
}

// What the pointer is over, under the window; on the screen view, under the screen too.
function sayHover(view, text) {
  view.hover.textContent = text;
  if (view.figure.parentElement && view.figure.parentElement.id === 'screen') {
    document.getElementById('screen-hover').textContent = text;
  }
}

// A window or a virtual-cockpit surface: both are pictures with gauges on
// them, drawn, clicked and labelled alike; only the caption tells them apart.
function buildWindow(windowLayout) {
  const figure = element('figure', {
    class: 'window', 'data-window': windowLayout.number, 'data-kind': windowLayout.kind,
  });
  const caption = element('figcaption');
  caption.append(element('span', { class: 'title' }, windowLayout.title));
  if (windowLayout.kind === 'surface') {
    caption.append(' ', element('span', { class: 'label' }, 'virtual-cockpit surface'));
  }
  figure.append(caption);
  figure.hidden = !windowLayout.visible;
  const stage = element('div', { class: 'stage' });
  const canvas = element('canvas', { width: windowLayout.width, height: windowLayout.height });
  const tooltip = element('div', { class: 'tooltip', role: 'tooltip' });
  tooltip.hidden = true;
  // A zone's menu (a right click on it): a click with each flag it takes.
  const zoneMenu = element('div', { class: 'zone-menu', role: 'menu' });
  zoneMenu.hidden = true;
  stage.append(canvas, tooltip, zoneMenu);
  const hover = element('p', { class: 'hover' });
  figure.append(stage, hover);
  document.getElementById('windows').append(figure);

  const view = {
    figure, canvas, context: canvas.getContext('2d'), drawn: 0, hover, tooltip, zoneMenu, over: null, timer: null,
  };
  page.windows.set(windowLayout.number, view);

  // Over each gauge, the label that says why it was stopped, shown once it
  // is; a gauge wholly off its window has its reason under the problems
  // alone, until it is arranged back onto it. A gauge this bench does not
  // run is labelled with what it is from the start.
  for (const gauge of windowLayout.gauges) {
    const labels = [], tags = [];
    if (gauge.not_run) {
      const name = gaugeName(gauge);
      const label = element('div', { class: 'not-run', 'data-gauge': gauge.index });
      stage.insertBefore(label, tooltip);
      fillLabel(label, name, gauge.stopped || '', `${name}: ${gauge.stopped || ''}`);
      labels.push(label);
    } else {
      const label = element('div', { class: 'stopped', 'data-gauge': gauge.index });
      label.hidden = true;
      stage.insertBefore(label, tooltip);
      labels.push(label);
      page.stoppedLabels.set(gauge.index, { label, gauge });
      showStopped(gauge.index, gauge.stopped);
      // gau-check's verdict on its module, once one has been asked for:
      // under the gauge (and under its parameter), the whole text on hover.
      const verdict = element('div', { class: 'verdict', 'data-gauge': gauge.index });
      if (gauge.parameter) verdict.classList.add('under-parameter');
      verdict.hidden = true;
      stage.insertBefore(verdict, tooltip);
      tags.push(verdict);
      page.verdictTags.set(gauge.index, verdict);
    }
    // The parameter its panel line hands it, beside it.
    if (gauge.parameter) {
      const tag = element('div', { class: 'parameter', 'data-gauge': gauge.index }, gauge.parameter);
      tag.title = `${gauge.key}: the parameter ${gauge.gauge} is given`;
      stage.insertBefore(tag, tooltip);
      tags.push(tag);
    }
    page.overlays.set(gauge.index, { windowLayout, labels, tags });
    followGauge(gauge.index, gauge.box);
  }

  // The picture pixel under the pointer. The canvas has no border (its
  // frame is an outline), so its bounds are the picture however large it is
  // drawn; they are fractional where clientWidth is rounded.
  const pointAt = (event) => {
    const bounds = canvas.getBoundingClientRect();
    return {
      x: Math.floor((event.clientX - bounds.left) * canvas.width / bounds.width),
      y: Math.floor((event.clientY - bounds.top) * canvas.height / bounds.height),
    };
  };
  const hideTooltip = () => {
    clearTimeout(view.timer);
    view.tooltip.hidden = true;
  };
  canvas.addEventListener('mousemove', (event) => {
    const point = pointAt(event);
    const found = hit(windowLayout, point.x, point.y);
    const zone = found && found.zone !== null ? found.gauge.zones[found.zone] : null;
    canvas.style.cursor = zone ? (cursors[zone.cursor] || 'default') : 'default';
    if (!found) {
      canvas.removeAttribute('title');
      sayHover(view, '');
      view.over = null;
      hideTooltip();
      return;
    }
    // The label over a stopped gauge lets the pointer through to the
    // canvas, which shows its whole text on hover in its stead.
    const label = view.figure.querySelector(`.stopped[data-gauge="${found.gauge.index}"]:not([hidden]), ` +
      `.not-run[data-gauge="${found.gauge.index}"]`);
    if (label) canvas.title = label.title;
    else canvas.removeAttribute('title');
    const face = facePoint(found.gauge, point.x, point.y);
    sayHover(view, `${gaugeName(found.gauge)} · face (${face.x}, ${face.y}) · ` +
      (zone ? `${zoneName(found.zone)}, cursor: ${zone.cursor}, takes: ${takesText(zone)}` : 'no click zone'));
    // A tooltip shows when the pointer rests on the gauge.
    if (view.over !== found.gauge) {
      view.over = found.gauge;
      hideTooltip();
    }
    if (!found.gauge.tooltip || !view.tooltip.hidden) return;
    clearTimeout(view.timer);
    const bounds = canvas.getBoundingClientRect();
    const at = { x: event.clientX - bounds.left, y: event.clientY - bounds.top };
    view.timer = setTimeout(() => {
      view.tooltip.textContent = found.gauge.tooltip;
      view.tooltip.style.left = `${at.x + 12}px`;
      view.tooltip.style.top = `${at.y + 18}px`;
      view.tooltip.hidden = false;
    }, 500);
  });
  canvas.addEventListener('mouseleave', () => {
    view.over = null;
    sayHover(view, '');
    hideTooltip();
  });
  // A click: without flags the zone there takes it with the flags it
  // declares; with them, the host routes it by those flags.
  const clickAt = async (point, flags) => {
    const fields = { window: windowLayout.number, x: point.x, y: point.y };
    if (flags !== undefined) fields.flags = flags;
    try {
      const outcome = await post('/api/click', fields);
      const zone = outcome.zone === null ? 'no click zone there' : `${zoneName(outcome.zone)}, routine returned ${outcome.result}`;
      sayHover(view, `${outcome.gauge} · clicked at face (${outcome.face.x}, ${outcome.face.y}) · ${zone}`);
    } catch (error) {
      sayHover(view, `click refused: ${error.message}`);
    }
  };
  const hideZoneMenu = () => { view.zoneMenu.hidden = true; };
  canvas.addEventListener('mousedown', async (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    hideTooltip();
    hideZoneMenu();
    await clickAt(pointAt(event));
  });
  canvas.addEventListener('contextmenu', (event) => {
    const point = pointAt(event);
    const found = hit(windowLayout, point.x, point.y);
    if (!found || found.zone === null) return;
    event.preventDefault();
    hideTooltip();
    const zone = found.gauge.zones[found.zone];
    const menu = view.zoneMenu;
    menu.replaceChildren(element('div', { class: 'title' }, `${gaugeName(found.gauge)} · ${zoneName(found.zone)}`));
    for (const take of zone.takes) {
      const item = element('button', { type: 'button', role: 'menuitem', 'data-flags': take.flags },
        `Click with ${take.name}`);
      item.addEventListener('click', async () => {
        hideZoneMenu();
        await clickAt(point, take.flags);
      });
      menu.append(item);
    }
    if (zone.takes.length === 0) menu.append(element('div', {}, 'takes no click'));
    const bounds = canvas.getBoundingClientRect();
    menu.style.left = `${event.clientX - bounds.left}px`;
    menu.style.top = `${event.clientY - bounds.top}px`;
    menu.hidden = false;
  });
  document.addEventListener('keydown', (event) => { if (event.key === 'Escape') hideZoneMenu(); });
}

// The window menu: every window and surface, ticked when it is shown.
function buildWindowMenu(windows) {
  const menu = document.getElementById('window-menu');
  for (const windowLayout of windows) {
    const box = element('input', { type: 'checkbox', 'data-window': windowLayout.number });
    box.checked = windowLayout.visible;
    const label = element('label');
    label.append(box, ' ', element('span', { class: 'title' }, windowLayout.title), ' ',
      element('span', { class: 'section' }, `(${windowLayout.section})`));
    if (windowLayout.kind === 'surface') label.append(' ', element('span', { class: 'label' }, 'surface'));
    const item = element('li', { 'data-window': windowLayout.number });
    item.append(label);
    menu.append(item);
    box.addEventListener('change', () => {
      page.windows.get(windowLayout.number).figure.hidden = !box.checked;
    });
  }
}

// The two views of the windows: one after another in file order, or on a
// screen where the server places them.
function buildViews() {
  for (const radio of document.querySelectorAll('input[name="view"]')) {
    radio.addEventListener('change', () => {
      if (radio.checked) showView(radio.value);
    });
  }
  document.getElementById('resolution').addEventListener('change', () => {
    if (page.view === 'screen') loadScreen();
  });
  window.addEventListener('resize', () => {
    if (page.view === 'screen') arrangeScreen();
  });
}

function showView(name) {
  page.view = name;
  document.getElementById('windows').hidden = name !== 'windows';
  document.getElementById('screen-view').hidden = name !== 'screen';
  document.getElementById('panel-area').classList.toggle('on-screen', name === 'screen');
  if (name === 'screen') return loadScreen();
  const list = document.getElementById('windows');
  for (const windowLayout of page.layout.windows) {
    const view = page.windows.get(windowLayout.number);
    unplace(view);
    list.append(view.figure);
  }
  return Promise.resolve();
}

// A window drawn at its picture's size again.
function unplace(view) {
  Object.assign(view.figure.style, { left: '', top: '' });
  Object.assign(view.canvas.style, { width: '', height: '' });
}

async function loadScreen() {
  const [width, height] = document.getElementById('resolution').value.split('x');
  const asked = ++page.screenRequests;
  const error = document.getElementById('screen-error');
  try {
    const response = await fetch(`/api/screen?width=${width}&height=${height}`);
    const text = await response.text();
    if (!response.ok) throw new Error(text.trim() || `HTTP ${response.status}`);
    if (asked !== page.screenRequests) return;  // another resolution was asked for since
    page.screen = JSON.parse(text);
    error.textContent = '';
  } catch (failure) {
    if (asked !== page.screenRequests) return;
    page.screen = null;
    error.textContent = `the screen could not be had: ${failure.message}`;
  }
  if (page.view === 'screen') arrangeScreen();
}

// Each window on the screen at the box the server gives it, in the order it
// gives (later ones on top), the screen scaled to the page's width; the
// surfaces, and anything the server does not place, below it.
function arrangeScreen() {
  const screen = document.getElementById('screen');
  const answer = page.screen;
  const scale = answer ? screen.parentElement.clientWidth / answer.width : 0;
  screen.style.width = answer ? `${answer.width * scale}px` : '';
  screen.style.height = answer ? `${answer.height * scale}px` : '';
  screen.dataset.scale = String(scale);
  const placed = new Set();
  for (const place of answer ? answer.windows : []) {
    const view = page.windows.get(place.number);
    if (!view) continue;
    placed.add(place.number);
    Object.assign(view.figure.style, { left: `${place.box.x * scale}px`, top: `${place.box.y * scale}px` });
    Object.assign(view.canvas.style, {
      width: `${place.box.width * scale}px`, height: `${place.box.height * scale}px`,
    });
    screen.append(view.figure);
  }
  const below = document.getElementById('surfaces');
  for (const windowLayout of page.layout.windows) {
    if (placed.has(windowLayout.number)) continue;
    const view = page.windows.get(windowLayout.number);
    unplace(view);
    below.append(view.figure);
  }
}

// The label over a gauge's box: a heading and a text, in words that wrap
// between them (a word wider than the box is cut short with an ellipsis by
// its style); what does not fit in the box gives way to an ellipsis after
// the last word that does, and the title holds the whole text.
const labelsToFit = new ResizeObserver((entries) => entries.forEach((entry) => fitLabel(entry.target)));

function fillLabel(label, heading, text, title = `${heading} ${text}`) {
  label.title = title;
  const words = (tag, line) => {
    const part = element(tag);
    line.split(/\s+/).filter((word) => word !== '').forEach((word, i) => {
      if (i > 0) part.append(' ');
      part.append(element('span', { class: 'word' }, word));
    });
    return part;
  };
  label.replaceChildren(words('strong', heading), words('span', text));
  labelsToFit.observe(label);
}

function fitLabel(label) {
  if (label.clientHeight === 0) return;  // not shown: fitted when it is
  // The ellipsis is the style's (.cut): the label's text stays the whole text.
  const words = Array.from(label.querySelectorAll('.word'));
  words.forEach((word) => { word.hidden = false; word.classList.remove('cut'); });
  const overflows = () => label.scrollHeight > label.clientHeight;
  let shown = words.length;
  while (shown > 1 && overflows()) {
    words[--shown].hidden = true;
    words[shown].classList.remove('cut');
    words[shown - 1].classList.add('cut');
  }
}

// What lies over a gauge and under it, where its box now is (window
// pixels): as the page is built, and as the gauge is arranged. Over a gauge
// wholly off its window nothing is shown.
function followGauge(index, box) {
  const shown = page.overlays.get(index);
  if (!shown) return;
  const { windowLayout } = shown;
  const off = !(box.x + box.width > 0 && box.y + box.height > 0 &&
    box.x < windowLayout.width && box.y < windowLayout.height);
  for (const label of shown.labels) placeOver(label, box, windowLayout);
  for (const tag of shown.tags) {
    Object.assign(tag.style, {
      left: percent(box.x, windowLayout.width), top: percent(box.y + box.height, windowLayout.height),
    });
  }
  for (const node of [...shown.labels, ...shown.tags]) node.classList.toggle('off-window', off);
}

// A stopped gauge: its box labelled with its name and what happened; a
// gauge that runs again (arranged back onto its window) unlabelled.
function showStopped(index, reason) {
  const shown = page.stoppedLabels.get(index);
  if (!shown) return;
  if (!reason) {
    if (shown.label.textContent === '') return;
    shown.gauge.stopped = null;
    shown.label.hidden = true;
    shown.label.replaceChildren();
    shown.label.removeAttribute('title');
    return;
  }
  if (shown.label.textContent !== '') return;
  shown.gauge.stopped = reason;
  shown.label.hidden = false;
  fillLabel(shown.label, `${shown.gauge.gauge} stopped`, reason);
}

// What gau-check said of a gauge's module since it was reloaded.
function showVerdict(index, verdict) {
  const tag = page.verdictTags.get(index);
  if (!tag) return;
  tag.hidden = !verdict;
  if (!verdict) return;
  tag.dataset.state = verdict.state;
  tag.textContent = verdict.summary;
  tag.title = `${verdict.text}${verdict.when ? `\n(${verdict.when})` : ''}`;
}

// What the bench does not show or run: no fault of the panel.
function showNotes(notes) {
  document.getElementById('note-list').replaceChildren(...notes.map((note) => element('li', {}, note)));
  document.getElementById('notes').hidden = notes.length === 0;
}

// The panel's problems: those of its file, then each gauge stopped since.
function showProblems(problems) {
  const list = document.getElementById('problem-list');
  if (Array.from(list.children, (item) => item.textContent).join('\n') === problems.join('\n')) return;
  list.replaceChildren(...problems.map((problem) => element('li', {}, problem)));
  document.getElementById('problems').hidden = problems.length === 0;
}

function buildVariables(variables) {
  const body = document.querySelector('#variable-table tbody');
  for (const variable of variables) {
    const row = element('tr', { 'data-token': variable.token });
    row.append(element('td', { class: 'number' }, String(variable.token)));
    row.append(element('td', {}, variable.meaning || '(not described)'));
    row.append(element('td', {}, variable.unit));
    row.append(element('td', {}, variable.readers.join(', ')));
    const low = typeof variable.low === 'number' ? variable.low : 0;
    const high = typeof variable.high === 'number' ? variable.high : 1;
    const slider = element('input', {
      type: 'range', min: low, max: high, step: (high - low) / 1000, value: Math.max(low, Math.min(high, 0)),
      'aria-label': `token ${variable.token}`,
    });
    const box = element('input', { type: 'text', value: '0', 'aria-label': `token ${variable.token} value` });
    const error = element('span', { class: 'error' });
    const set = element('td', { class: 'set' });
    set.append(slider, ' ', box, error);
    row.append(set);
    const now = element('td', { class: 'number' }, '0');
    row.append(now);
    body.append(row);

    const send = async (value) => {
      try {
        await post('/api/variable', { token: variable.token, value });
        error.textContent = '';
      } catch (failure) {
        error.textContent = failure.message;
      }
    };
    slider.addEventListener('input', () => send(slider.value));
    box.addEventListener('change', () => send(box.value.trim()));
    page.rows.set(String(variable.token), { slider, box, now, error });
  }
}

function showState(state) {
  if (state.frame < page.stateFrame) return;
  page.stateFrame = state.frame;
  for (const [token, value] of Object.entries(state.variables)) {
    const row = page.rows.get(token);
    if (!row) continue;
    row.now.textContent = formatNumber(value);
    if (document.activeElement !== row.slider && typeof value === 'number') row.slider.value = value;
    if (document.activeElement !== row.box) row.box.value = formatNumber(value);
  }
  if (state.problems) showProblems(state.problems);
  if (state.reload) showReload(state.reload);
  for (const gauge of state.gauges || []) {
    showStopped(gauge.index, gauge.stopped);
    showVerdict(gauge.index, gauge.verdict);
  }
  for (const [token, value] of Object.entries(state.host.variables || {})) {
    const shown = page.hostAnswers.get(`variable ${token}`);
    if (shown) shown.textContent = formatNumber(value);
  }
  for (const [name, value] of Object.entries(state.host.settings || {})) {
    const shown = page.hostAnswers.get(`setting ${name}`);
    if (shown) shown.textContent = value || 'none reported yet';
  }
  document.getElementById('key-events').textContent = String(state.host.key_events);
  const light = document.getElementById('light');
  if (state.light && document.activeElement !== light) light.value = state.light;
  if (state.scenario) {
    const s = state.scenario;
    document.getElementById('scenario-time').textContent =
      `${s.playing ? 'playing' : 'paused'} at ${s.time.toFixed(1)} s of ${s.duration.toFixed(1)} s`;
  }
}

function addLog(entries) {
  const body = document.querySelector('#event-log tbody');
  for (const entry of entries) {
    const key = `${entry.gauge}|${entry.id}`;
    if (entry.call === 'lookup_var' && page.logRuns.has(key)) {
      const run = page.logRuns.get(key);
      run.count += 1;
      run.cells[0].textContent = `${run.first}–${entry.frame}`;
      run.cells[4].textContent = formatNumber(entry.value);
      run.cells[5].textContent = `×${run.count}`;
      continue;
    }
    if (entry.call !== 'lookup_var') page.logRuns.clear();
    const row = element('tr', { class: entry.call === 'trigger_key_event' ? 'key' : entry.call === 'click' ? 'click' : 'lookup' });
    const cells = [String(entry.frame), entry.gauge, entry.call, entry.call === 'click' ? '' : String(entry.id),
      entry.call === 'click' ? '' : formatNumber(entry.value), entry.note].map((text) => element('td', {}, text));
    row.append(...cells);
    body.prepend(row);
    if (entry.call === 'lookup_var') page.logRuns.set(key, { count: 1, first: entry.frame, cells });
  }
  while (body.rows.length > 300) body.deleteRow(body.rows.length - 1);
}

// Draws a frame's pictures once all of them are decoded, so that a window
// never shows part of one frame and part of another. A window's pictures
// are the whole window or the parts that changed, each at its (x, y):
// frames are drawn in the order they came, each over the one before.
// A picture that cannot be drawn leaves the canvas behind the server's:
// a new connection starts again from whole pictures.
function showFrame(message) {
  page.drawing = page.drawing.then(() => drawFrame(message)).catch((error) => {
    console.error('a frame could not be drawn:', error);
    page.events.close();
    connect();
  });
}

async function drawFrame(message) {
  const windows = await Promise.all(message.windows.map(async (w) => ({
    number: w.number,
    whole: w.whole === true,
    parts: await Promise.all(w.parts.map(async (part) => {
      const picture = new Image();
      picture.src = `data:image/png;base64,${part.png}`;
      await picture.decode();
      return { x: part.x, y: part.y, picture };
    })),
  })));
  for (const { number, whole, parts } of windows) {
    const view = page.windows.get(number);
    if (!view || view.drawn > message.frame) continue;
    // A window given another size (size_mm, arranging) comes whole at it.
    if (whole && parts.length === 1 && (parts[0].picture.width !== view.canvas.width ||
        parts[0].picture.height !== view.canvas.height)) {
      view.canvas.width = parts[0].picture.width;
      view.canvas.height = parts[0].picture.height;
    }
    for (const { x, y, picture } of parts) view.context.drawImage(picture, x, y);
    view.drawn = message.frame;
  }
  page.frame = Math.max(page.frame, message.frame);
  document.getElementById('frame-count').textContent = `frame ${message.frame}`;
}

// What the panel read again last: which file, and when.
function showReload(reload) {
  const note = document.getElementById('reload-note');
  note.textContent = `${reload.what} · ${reload.when}`;
  note.title = `${reload.file} changed; read again for frame ${reload.frame}`;
  note.dataset.file = reload.file;
  note.dataset.frame = String(reload.frame);
  note.hidden = false;
}

// The parts of the page that the panel's layout makes.
function buildLayout(layout) {
  page.layout = layout;
  showProblems(layout.problems);
  showNotes(layout.notes || []);
  for (const windowLayout of layout.windows) buildWindow(windowLayout);
  buildWindowMenu(layout.windows);
  buildVariables(layout.variables);
}

// A new reading of the panel (a module, the panel file or a background
// changed while it ran): the page made again from its layout, each window
// that was there before shown or hidden as it was. Its pictures follow,
// whole, in the same event.
function followLayout(layout) {
  const shown = new Map(Array.from(page.windows, ([number, view]) => [number, !view.figure.hidden]));
  for (const id of ['windows', 'screen', 'surfaces', 'window-menu']) document.getElementById(id).replaceChildren();
  document.querySelector('#variable-table tbody').replaceChildren();
  page.windows.clear();
  page.rows.clear();
  page.stoppedLabels.clear();
  page.verdictTags.clear();
  page.overlays.clear();
  buildLayout(layout);
  for (const [number, visible] of shown) {
    const view = page.windows.get(number);
    if (!view) continue;
    view.figure.hidden = !visible;
    document.querySelector(`#window-menu input[data-window="${number}"]`).checked = visible;
  }
  if (page.view === 'screen') loadScreen();
  window.dispatchEvent(new Event('panel-relayout'));
}

function connect() {
  const connection = document.getElementById('connection');
  const events = new EventSource('/api/events');
  page.events = events;
  events.addEventListener('open', () => {
    connection.textContent = `live, ${page.layout.rate} frames per second`;
    connection.className = 'connection live';
  });
  events.addEventListener('error', () => {
    connection.textContent = 'connection lost: is gauge-panel still running?';
    connection.className = 'connection lost';
  });
  events.addEventListener('frame', (event) => {
    const message = JSON.parse(event.data);
    if (message.layout && message.layout.generation !== page.layout.generation) followLayout(message.layout);
    showState(message.state);
    addLog(message.log);
    showFrame(message);
  });
}

function buildScenario(scenario) {
  if (!scenario) return;
  document.getElementById('scenario-name').textContent = `${scenario.name}, ${scenario.duration.toFixed(1)} s`;
  for (const action of ['play', 'pause', 'restart']) {
    const button = document.getElementById(`scenario-${action}`);
    button.disabled = false;
    button.addEventListener('click', async () => {
      try {
        showState(await post('/api/scenario', { action }));
        document.getElementById('scenario-error').textContent = '';
      } catch (error) {
        document.getElementById('scenario-error').textContent = error.message;
      }
    });
  }
}

// The light the panel is drawn in, the server's: what is not made bright
// darkens at night.
function buildLight() {
  const light = document.getElementById('light');
  const error = document.getElementById('light-error');
  light.addEventListener('change', async () => {
    try {
      showState(await post('/api/light', { light: light.value }));
      error.textContent = '';
    } catch (failure) {
      error.textContent = failure.message;
    }
  });
}

// What the bench answers, from the layout: each answer with its event's
// meaning, then a value for each variable and setting the answers move,
// kept up to date by showState.
function buildHostAnswers(answers, variables) {
  const list = document.getElementById('host-answer-list');
  const values = document.getElementById('host-answers');
  const counted = values.firstElementChild;
  page.hostAnswers = new Map();
  for (const answer of answers) {
    const event = answer.meaning ? `${answer.event} (${answer.meaning})` : String(answer.event);
    list.append(element('li', { 'data-event': answer.event }, `${event}: ${answer.answer}`));
    const key = answer.setting !== undefined ? `setting ${answer.setting}` : `variable ${answer.token}`;
    if (page.hostAnswers.has(key)) continue;
    let name = answer.setting;
    if (name === undefined) {
      const variable = variables.find((v) => v.token === answer.token);
      name = variable && variable.meaning ? `${variable.meaning} (${answer.token})` : `variable ${answer.token}`;
    }
    const shown = element('dd', { 'data-answer': key }, answer.setting !== undefined ? 'none reported yet' : '0');
    values.insertBefore(element('dt', {}, name[0].toUpperCase() + name.slice(1)), counted);
    values.insertBefore(shown, counted);
    page.hostAnswers.set(key, shown);
  }
}

async function start() {
  buildLayout(await (await fetch('/api/panel')).json());
  buildViews();
  buildHostAnswers(page.layout.host_answers || [], page.layout.variables);
  buildScenario(page.layout.scenario);
  buildLight();
  // Arrange mode (arrange.js) builds on the layout.
  page.started = true;
  window.dispatchEvent(new Event('panel-layout'));
  connect();
}

start();
