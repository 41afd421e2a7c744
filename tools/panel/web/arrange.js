// Arrange mode: the gauges moved and resized on the running panel, and the
// panel file saved with what changed. Boxes over each window stand for its
// gauges: drag one to move it (Shift-click adds to the selection, which
// moves together), drag a corner to resize (Shift keeps the proportions),
// arrow keys nudge by one unit (Shift: ten). Edges snap to the other
// gauges' edges and the window's; Alt holds snapping off. Every change is
// the server's at once (POST /api/arrange), so the gauge runs where it now
// stands; Undo and Redo (Ctrl-Z, Ctrl-Y) step over every change since the
// file was read; Save writes the file (POST /api/save).
'use strict';

const arrange = {
  on: false,
  selected: new Set(),  // gauge indices
  undo: [],             // each a list of { index, before, after } (placed boxes)
  redo: [],
  drag: null,
  layers: new Map(),    // window number -> { layer, boxes: Map(index -> box node) }
  sending: new Map(),   // gauge index -> { busy, next, refused, reason }
  turn: Promise.resolve(),  // the last change or undo in line (see inTurn)
  reading: 0,           // counts the panel's readings: a step belongs to one
};
window.panelArrange = arrange;

// How close, in window units, an edge must come to another to snap to it.
const snapDistance = 6;
// The panel file's limit on a coordinate or size.
const panelExtent = 8192;

const gaugeByIndex = (index) => {
  for (const windowLayout of page.layout.windows) {
    const gauge = windowLayout.gauges.find((g) => g.index === index);
    if (gauge) return { gauge, windowLayout };
  }
  return null;
};

// Changes and their undoing take their turns in the order they were made:
// an Undo pressed while a change is still on its way to the server waits
// for it and then undoes that change, not the one before; two undos in a
// row land on the redo list in the order they were pressed.
function inTurn(work) {
  const done = arrange.turn.then(work);
  arrange.turn = done.catch(() => {});
  return done;
}

// A step of undo, unless the panel was read anew since it was begun (what
// there was to undo belonged to the reading before).
function recordStep(step, reading) {
  if (reading !== arrange.reading) return;
  arrange.undo.push(step);
  arrange.redo = [];
  updateButtons();
}

function arrangeStatus(text, isError = false) {
  const status = document.getElementById('arrange-status');
  status.textContent = text;
  status.classList.toggle('error', isError);
}

// A box in window units shown over the window's picture (a surface's units
// are scaled to its texture).
function showBox(node, placed, windowLayout) {
  Object.assign(node.style, {
    left: percent(placed.x, windowLayout.units_width), top: percent(placed.y, windowLayout.units_height),
    width: percent(placed.width, windowLayout.units_width), height: percent(placed.height, windowLayout.units_height),
  });
}

// A box in window units as the window's picture shows it (each edge
// rounded, as the server places a gauge).
function pictureBox(placed, windowLayout) {
  const edge = (at, picture, units) => Math.round(at * picture / units);
  const x = edge(placed.x, windowLayout.width, windowLayout.units_width);
  const y = edge(placed.y, windowLayout.height, windowLayout.units_height);
  return {
    x, y,
    width: Math.max(1, edge(placed.x + placed.width, windowLayout.width, windowLayout.units_width) - x),
    height: Math.max(1, edge(placed.y + placed.height, windowLayout.height, windowLayout.units_height) - y),
  };
}

function buildLayers() {
  for (const windowLayout of page.layout.windows) {
    const view = page.windows.get(windowLayout.number);
    const stage = view.figure.querySelector('.stage');
    const layer = element('div', { class: 'arrange-layer', 'data-window': windowLayout.number });
    const boxes = new Map();
    for (const gauge of windowLayout.gauges) addBox(layer, boxes, gauge, windowLayout);
    const sizeHandle = element('div', { class: 'size-handle', title: 'size_mm: drag to resize the window' });
    layer.append(sizeHandle);
    sizeHandle.addEventListener('mousedown', (event) => startSizeDrag(event, windowLayout));
    layer.hidden = true;
    stage.append(layer);
    arrange.layers.set(windowLayout.number, { layer, boxes, windowLayout });
    layer.addEventListener('mousedown', (event) => startDrag(event, windowLayout));
  }
}

function addBox(layer, boxes, gauge, windowLayout) {
  const box = element('div', { class: 'arrange-box', 'data-gauge': gauge.index, title: `${gauge.key}: ${gaugeName(gauge)}` });
  for (const corner of ['nw', 'ne', 'sw', 'se']) box.append(element('div', { class: `handle ${corner}`, 'data-corner': corner }));
  showBox(box, gauge.placed, windowLayout);
  layer.append(box);
  boxes.set(gauge.index, box);
}

function setArrange(on) {
  arrange.on = on;
  const button = document.getElementById('arrange');
  button.setAttribute('aria-pressed', String(on));
  button.classList.toggle('on', on);
  for (const { layer } of arrange.layers.values()) layer.hidden = !on;
  document.getElementById('arrange-panel').hidden = !on;
  document.body.classList.toggle('arranging', on);
  if (!on) select([]);
  if (on) showModules();
  updateButtons();
}

function updateButtons() {
  document.getElementById('arrange-undo').disabled = !arrange.on || arrange.undo.length === 0;
  document.getElementById('arrange-redo').disabled = !arrange.on || arrange.redo.length === 0;
  document.getElementById('arrange-save').disabled = !arrange.on || !page.layout.saving;
}

function select(indices) {
  arrange.selected = new Set(indices);
  for (const { boxes } of arrange.layers.values()) {
    for (const [index, box] of boxes) box.classList.toggle('selected', arrange.selected.has(index));
  }
  showLines();
}

// Each selected gauge's line as the file will hold it.
function showLines() {
  const list = document.getElementById('arrange-lines');
  list.replaceChildren(...[...arrange.selected].map((index) => {
    const found = gaugeByIndex(index);
    return element('li', { 'data-gauge': index }, found ? found.gauge.line || '' : '');
  }));
}

// The gauge placed at `placed`, on the page at once and on the server as
// soon as the request before has been answered (the latest place wins).
function place(index, placed) {
  const found = gaugeByIndex(index);
  if (!found) return;
  found.gauge.placed = { ...placed };
  const layer = arrange.layers.get(found.windowLayout.number);
  showBox(layer.boxes.get(index), placed, found.windowLayout);
  // Its label and tags go with it; the server's answer gives the box exactly.
  followGauge(index, pictureBox(placed, found.windowLayout));
  const sending = arrange.sending.get(index) || { busy: false, next: null };
  arrange.sending.set(index, sending);
  sending.next = { ...placed };
  if (!sending.busy) send(index, sending);
}

async function send(index, sending) {
  sending.busy = true;
  while (sending.next) {
    const placed = sending.next;
    sending.next = null;
    try {
      const answer = await post('/api/arrange', { gauge: index, ...placed });
      const found = gaugeByIndex(index);
      found.gauge.box = answer.box;
      if (!sending.next) followGauge(index, answer.box);
      found.gauge.line = answer.line;
      found.gauge.zones = answer.zones;
      showLines();
      sending.refused = false;
    } catch (error) {
      sending.reason = `not placed: ${error.message}`;
      arrangeStatus(sending.reason, true);
      sending.refused = true;
    }
  }
  sending.busy = false;
}

// Once the server has answered every place asked for the gauges: whether it
// refused the last of any of them.
async function refused(indices) {
  const pending = () => indices.some((index) => (arrange.sending.get(index) || {}).busy);
  while (pending()) await new Promise((done) => setTimeout(done, 20));
  return indices.some((index) => (arrange.sending.get(index) || {}).refused);
}

// A change of the gauges taken: a refusal of a place of theirs still shown
// (one on the way, in the middle of a drag) no longer says where they
// stand, and goes.
function taken(indices) {
  const status = document.getElementById('arrange-status').textContent;
  if (indices.some((index) => (arrange.sending.get(index) || {}).reason === status)) arrangeStatus('');
}

// The gauges of a change the server refused put back where they stood
// before it, on the page and on the server (the reason stays shown).
function putBack(changes, side) {
  const reason = document.getElementById('arrange-status').textContent;
  for (const change of changes) place(change.index, change[side]);
  arrangeStatus(reason, true);
}

// A list of changes made one step of undo, once the server has them all; a
// change it refused is put back and is no step. Only each gauge's last place
// counts: one refused on the way changed nothing on the server, so the
// gauge stands where the last place put it and undo takes it back to where
// it stood before.
function commit(changes) {
  const moved = changes.filter((c) => JSON.stringify(c.before) !== JSON.stringify(c.after));
  if (moved.length === 0) return;
  const reading = arrange.reading;
  inTurn(async () => {
    if (await refused(moved.map((c) => c.index))) {
      putBack(moved, 'before');
      return;
    }
    taken(moved.map((c) => c.index));
    recordStep(moved, reading);
  });
}

// One step undone (side 'before') or redone ('after'): it goes over to the
// other list once the server has made it; one the server refuses stays
// where it was, and the page as it was.
function stepBack(side) {
  const reading = arrange.reading;
  inTurn(() => takeStep(side, reading));
}

async function takeStep(side, reading) {
  if (reading !== arrange.reading) return;
  const [from, to] = side === 'before' ? [arrange.undo, arrange.redo] : [arrange.redo, arrange.undo];
  const changes = from.pop();
  if (!changes) return;
  updateButtons();
  let done = true;
  if (changes.size) {
    done = await sizeWindow(changes.size.number, changes.size[side]);
  } else if (changes.window) {
    done = await placeWindow(changes.window.number, changes.window[side]);
  } else if (changes.add) {
    // Undone: the gauge taken away; redone: added again.
    const add = changes.add;
    try {
      if (side === 'before') {
        await post('/api/remove-gauge', { gauge: add.index });
        forget(add.index);
      } else {
        add.index = await addGauge(add.window, add.entry, add.x, add.y);
      }
    } catch (error) {
      arrangeStatus(`${side === 'before' ? 'not taken away' : 'not added'}: ${error.message}`, true);
      done = false;
    }
  } else {
    for (const change of changes) place(change.index, change[side]);
    select(changes.map((c) => c.index));
    done = !(await refused(changes.map((c) => c.index)));
    if (done) taken(changes.map((c) => c.index));
    else putBack(changes, side === 'before' ? 'after' : 'before');
  }
  if (reading !== arrange.reading) return;
  (done ? to : from).push(changes);
  updateButtons();
}

// A gauge added on the server and on the page; its index.
async function addGauge(windowNumber, entry, x, y) {
  const answer = await post('/api/add-gauge', { window: windowNumber, module: entry.module, gauge: entry.gauge, x, y });
  const layer = arrange.layers.get(windowNumber);
  const gauge = {
    index: answer.index, key: answer.key, module: answer.module, gauge: answer.gauge, parameter: '',
    box: answer.box, placed: answer.placed, face_width: answer.face_width, face_height: answer.face_height,
    tooltip: '', stopped: null, not_run: false, line: answer.line, zones: answer.zones,
  };
  layer.windowLayout.gauges.push(gauge);
  addBox(layer.layer, layer.boxes, gauge, layer.windowLayout);
  select([gauge.index]);
  arrangeStatus(`added ${answer.line}`);
  return gauge.index;
}

function forget(index) {
  const found = gaugeByIndex(index);
  if (!found) return;
  const layer = arrange.layers.get(found.windowLayout.number);
  found.windowLayout.gauges.splice(found.windowLayout.gauges.indexOf(found.gauge), 1);
  layer.boxes.get(index).remove();
  layer.boxes.delete(index);
  arrange.selected.delete(index);
  showLines();
}

// The list of modules to add from, asked for once.
async function showModules() {
  if (arrange.modules) return;
  arrange.modules = [];
  const list = document.getElementById('module-list');
  try {
    const response = await fetch('/api/modules');
    if (!response.ok) throw new Error((await response.text()).trim());
    arrange.modules = await response.json();
  } catch (error) {
    list.replaceChildren(element('li', { class: 'error' }, `the modules could not be listed: ${error.message}`));
    return;
  }
  list.replaceChildren(...arrange.modules.map((entry) => {
    const item = element('li', { class: 'module-item', 'data-module': entry.module, 'data-gauge': entry.gauge },
      `${entry.module}!${entry.gauge} (${entry.face_width} × ${entry.face_height})`);
    item.addEventListener('mousedown', (event) => startAdding(event, entry));
    return item;
  }));
}

// A module dragged from the list: its face's outline follows the pointer;
// dropped on a window, it is added there, its top-left corner at the drop.
function startAdding(event, entry) {
  if (event.button !== 0) return;
  event.preventDefault();
  const ghost = element('div', { class: 'module-ghost' });
  document.body.append(ghost);
  arrange.adding = { entry, ghost };
  moveGhost(event);
}

function moveGhost(event) {
  const adding = arrange.adding;
  const over = document.elementFromPoint(event.clientX, event.clientY);
  const layer = over && over.closest('.arrange-layer');
  // At the size it will have on the window under the pointer.
  const scale = layer ? unitsPerPixel(arrange.layers.get(Number(layer.dataset.window)).windowLayout) : { x: 1, y: 1 };
  Object.assign(adding.ghost.style, {
    left: `${event.clientX}px`, top: `${event.clientY}px`,
    width: `${adding.entry.face_width / scale.x}px`, height: `${adding.entry.face_height / scale.y}px`,
  });
}

function dropAdding(event) {
  const adding = arrange.adding;
  arrange.adding = null;
  adding.ghost.remove();
  const over = document.elementFromPoint(event.clientX, event.clientY);
  const layerNode = over && over.closest('.arrange-layer');
  if (!layerNode) {
    arrangeStatus('not added: drop a gauge onto a window');
    return;
  }
  const { windowLayout, layer } = arrange.layers.get(Number(layerNode.dataset.window));
  const bounds = layer.getBoundingClientRect();
  const scale = unitsPerPixel(windowLayout);
  const x = Math.round((event.clientX - bounds.left) * scale.x);
  const y = Math.round((event.clientY - bounds.top) * scale.y);
  const reading = arrange.reading;
  inTurn(async () => {
    try {
      const index = await addGauge(windowLayout.number, adding.entry, x, y);
      recordStep({ add: { index, window: windowLayout.number, entry: adding.entry, x, y } }, reading);
    } catch (error) {
      arrangeStatus(`not added: ${error.message}`, true);
    }
  });
}

// Within what the panel file holds, and at least partly on the window (a
// gauge wholly off its window is not drawn): says so when it had to hold it.
function clamped(placed, windowLayout) {
  const out = { ...placed };
  out.width = Math.max(1, Math.min(panelExtent, out.width));
  out.height = Math.max(1, Math.min(panelExtent, out.height));
  out.x = Math.max(1 - out.width, Math.min(windowLayout.units_width - 1, out.x));
  out.y = Math.max(1 - out.height, Math.min(windowLayout.units_height - 1, out.y));
  out.x = Math.max(-panelExtent, Math.min(panelExtent, out.x));
  out.y = Math.max(-panelExtent, Math.min(panelExtent, out.y));
  if (out.x !== placed.x || out.y !== placed.y || out.width !== placed.width || out.height !== placed.height) {
    arrangeStatus('held at the edge: a gauge stays at least partly on its window, within the sizes a panel file holds');
  }
  return out;
}

// The shift that brings one of `edges` within snapDistance of one of
// `targets`, the nearest; 0 when none is that close.
function snapShift(edges, targets) {
  let best = 0;
  let bestDistance = snapDistance + 1;
  for (const edge of edges) {
    for (const target of targets) {
      const distance = Math.abs(target - edge);
      if (distance < bestDistance) {
        best = target - edge;
        bestDistance = distance;
      }
    }
  }
  return bestDistance <= snapDistance ? best : 0;
}

function snapTargets(windowLayout, skip) {
  const xs = [0, windowLayout.units_width];
  const ys = [0, windowLayout.units_height];
  for (const gauge of windowLayout.gauges) {
    if (skip.has(gauge.index)) continue;
    xs.push(gauge.placed.x, gauge.placed.x + gauge.placed.width);
    ys.push(gauge.placed.y, gauge.placed.y + gauge.placed.height);
  }
  return { xs, ys };
}

// Window units per client pixel.
function unitsPerPixel(windowLayout) {
  const { layer } = arrange.layers.get(windowLayout.number);
  const bounds = layer.getBoundingClientRect();
  return { x: windowLayout.units_width / bounds.width, y: windowLayout.units_height / bounds.height };
}

function startDrag(event, windowLayout) {
  if (event.button !== 0) return;
  if (event.target.classList.contains('size-handle')) return;
  const box = event.target.closest('.arrange-box');
  event.preventDefault();
  if (!box) {
    if (!event.shiftKey) select([]);
    return;
  }
  const index = Number(box.dataset.gauge);
  if (event.shiftKey) {
    const next = new Set(arrange.selected);
    if (next.has(index)) next.delete(index);
    else next.add(index);
    select([...next]);
    if (!next.has(index)) return;
  } else if (!arrange.selected.has(index)) {
    select([index]);
  }
  // Only gauges of this window move together.
  const moving = [...arrange.selected].filter((i) => windowLayout.gauges.some((g) => g.index === i));
  const corner = event.target.dataset.corner || null;
  arrange.drag = {
    windowLayout, index, corner, startX: event.clientX, startY: event.clientY, scale: unitsPerPixel(windowLayout),
    start: new Map(moving.map((i) => [i, { ...gaugeByIndex(i).gauge.placed }])),
    targets: snapTargets(windowLayout, new Set(corner ? [index] : moving)),
  };
  arrangeStatus(corner ? 'resizing: Shift keeps the proportions, Alt holds snapping off'
    : 'moving: Alt holds snapping off');
}

function onDrag(event) {
  if (arrange.adding) moveGhost(event);
  const drag = arrange.drag;
  if (!drag) return;
  const dx = Math.round((event.clientX - drag.startX) * drag.scale.x);
  const dy = Math.round((event.clientY - drag.startY) * drag.scale.y);
  if (drag.corner) {
    const start = drag.start.get(drag.index);
    const west = drag.corner.includes('w');
    const north = drag.corner.includes('n');
    let right = start.x + start.width + (west ? 0 : dx);
    let bottom = start.y + start.height + (north ? 0 : dy);
    let left = start.x + (west ? dx : 0);
    let top = start.y + (north ? dy : 0);
    if (!event.altKey) {
      if (west) left += snapShift([left], drag.targets.xs);
      else right += snapShift([right], drag.targets.xs);
      if (north) top += snapShift([top], drag.targets.ys);
      else bottom += snapShift([bottom], drag.targets.ys);
    }
    let width = Math.max(1, right - left);
    let height = Math.max(1, bottom - top);
    if (event.shiftKey) {
      // The proportions kept: the side that moved the more leads.
      const ratio = start.width / start.height;
      if (width / start.width >= height / start.height) height = Math.max(1, Math.round(width / ratio));
      else width = Math.max(1, Math.round(height * ratio));
    }
    if (west) left = start.x + start.width - width;
    if (north) top = start.y + start.height - height;
    place(drag.index, clamped({ x: left, y: top, width, height }, drag.windowLayout));
    return;
  }
  let shiftX = dx;
  let shiftY = dy;
  if (!event.altKey) {
    const lead = drag.start.get(drag.index);
    shiftX += snapShift([lead.x + dx, lead.x + lead.width + dx], drag.targets.xs);
    shiftY += snapShift([lead.y + dy, lead.y + lead.height + dy], drag.targets.ys);
  }
  for (const [index, start] of drag.start) {
    place(index, clamped({ ...start, x: start.x + shiftX, y: start.y + shiftY }, drag.windowLayout));
  }
}

function endDrag(event) {
  if (arrange.adding) dropAdding(event);
  const drag = arrange.drag;
  if (!drag) return;
  arrange.drag = null;
  commit([...drag.start].map(([index, before]) => ({ index, before, after: { ...gaugeByIndex(index).gauge.placed } })));
}

function nudge(event) {
  const steps = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] }[event.key];
  if (!steps || arrange.selected.size === 0) return false;
  const by = event.shiftKey ? 10 : 1;
  const changes = [];
  for (const index of arrange.selected) {
    const { gauge, windowLayout } = gaugeByIndex(index);
    const before = { ...gauge.placed };
    const after = clamped({ ...before, x: before.x + steps[0] * by, y: before.y + steps[1] * by }, windowLayout);
    place(index, after);
    changes.push({ index, before, after });
  }
  commit(changes);
  return true;
}

function onKey(event) {
  if (!arrange.on) return;
  const typing = event.target instanceof HTMLInputElement || event.target instanceof HTMLSelectElement;
  if (typing) return;
  const key = event.key.toLowerCase();
  if (event.ctrlKey && (key === 'z' || key === 'y')) {
    event.preventDefault();
    if (key === 'y' || event.shiftKey) stepBack('after');
    else stepBack('before');
    return;
  }
  if (nudge(event)) event.preventDefault();
}

async function save() {
  const again = document.getElementById('arrange-read-again');
  again.hidden = true;
  // Whatever is still on its way is placed first.
  while ([...arrange.sending.values()].some((s) => s.busy)) await new Promise((done) => setTimeout(done, 20));
  try {
    const answer = await post('/api/save', { file: page.layout.file });
    arrangeStatus(answer.saved ? `saved ${page.layout.file} (what it held before is ${page.layout.file}.bak)`
      : 'nothing to save: nothing was moved since the file was read');
  } catch (error) {
    arrangeStatus(`not saved: ${error.message}`, true);
    // A file changed behind the page: the page offers to read it again.
    again.hidden = !/changed on disk/.test(error.message);
  }
}

// The panel file as it is on disk now, read again by the server (as it
// follows a change of it): the arrangement since the last save gives way to
// it, and the new layout comes over the event stream.
async function readAgain() {
  const again = document.getElementById('arrange-read-again');
  try {
    const answer = await post('/api/read-again', { file: page.layout.file });
    // A reading with lines that cannot be read is not applied: the problems say why.
    const refused = /not applied/.test(answer.what);
    again.hidden = !refused;
    arrangeStatus(refused ? answer.what : `${answer.what}: what was not saved is gone; arrange and save again`, refused);
  } catch (error) {
    arrangeStatus(`not read again: ${error.message}`, true);
  }
}

// On the screen view a window is dragged by its title to move it
// (window_pos) and by its corner handle to resize it (window_size).
function buildWindowHandles() {
  for (const windowLayout of page.layout.windows) {
    if (windowLayout.kind !== 'window') continue;
    const view = page.windows.get(windowLayout.number);
    const handle = element('div', { class: 'window-handle', title: 'window_size: drag to resize on the screen' });
    view.figure.append(handle);
    const caption = view.figure.querySelector('figcaption');
    caption.addEventListener('mousedown', (event) => startWindowDrag(event, windowLayout, false));
    handle.addEventListener('mousedown', (event) => startWindowDrag(event, windowLayout, true));
  }
}

function screenPlace(number) {
  return page.screen && page.screen.windows.find((w) => w.number === number);
}

function startWindowDrag(event, windowLayout, resize) {
  if (!arrange.on || page.view !== 'screen' || event.button !== 0) return;
  const place = screenPlace(windowLayout.number);
  if (!place) return;
  event.preventDefault();
  const scale = Number(document.getElementById('screen').dataset.scale);
  arrange.windowDrag = {
    windowLayout, resize, startX: event.clientX, startY: event.clientY, scale, box: { ...place.box },
    view: page.windows.get(windowLayout.number), now: { ...place.box },
  };
}

function onWindowDrag(event) {
  const drag = arrange.windowDrag;
  if (!drag) return;
  const dx = (event.clientX - drag.startX) / drag.scale;
  const dy = (event.clientY - drag.startY) / drag.scale;
  const box = { ...drag.box };
  if (drag.resize) {
    box.width = Math.max(8, Math.round(drag.box.width + dx));
    box.height = Math.max(8, Math.round(drag.box.height + dy));
  } else {
    box.x = Math.round(drag.box.x + dx);
    box.y = Math.round(drag.box.y + dy);
  }
  drag.now = box;
  Object.assign(drag.view.figure.style, { left: `${box.x * drag.scale}px`, top: `${box.y * drag.scale}px` });
  Object.assign(drag.view.canvas.style, { width: `${box.width * drag.scale}px`, height: `${box.height * drag.scale}px` });
}

// A window's place on the screen as the file gives it, from a box in screen pixels.
function screenFractions(box) {
  const round = (value) => Math.round(value * 10000) / 10000;
  return {
    x: round(box.x / page.screen.width), y: round(box.y / page.screen.height),
    width: round(box.width / page.screen.width), height: round(box.height / page.screen.height),
  };
}

// Whether the server placed it; the screen shows where it stands either way.
async function placeWindow(number, fractions) {
  let placed = true;
  try {
    await post('/api/window-place', { window: number, ...fractions });
    arrangeStatus(`window_pos=${fractions.x},${fractions.y} window_size=${fractions.width},${fractions.height}`);
  } catch (error) {
    arrangeStatus(`not placed: ${error.message}`, true);
    placed = false;
  }
  await loadScreen();
  return placed;
}

function endWindowDrag() {
  const drag = arrange.windowDrag;
  if (!drag) return;
  arrange.windowDrag = null;
  if (JSON.stringify(drag.now) === JSON.stringify(drag.box)) return;
  const before = screenFractions(drag.box);
  const after = screenFractions(drag.now);
  const reading = arrange.reading;
  inTurn(async () => {
    if (await placeWindow(drag.windowLayout.number, after)) {
      recordStep({ window: { number: drag.windowLayout.number, before, after } }, reading);
    }
  });
}

// The window's size_mm by its corner handle, in its own units; the panel
// draws it anew at that size.
function startSizeDrag(event, windowLayout) {
  if (event.button !== 0) return;
  event.preventDefault();
  event.stopPropagation();
  const { layer } = arrange.layers.get(windowLayout.number);
  const outline = element('div', { class: 'size-outline' });
  layer.append(outline);
  arrange.sizeDrag = {
    windowLayout, outline, startX: event.clientX, startY: event.clientY, scale: unitsPerPixel(windowLayout),
    before: { width: windowLayout.units_width, height: windowLayout.units_height },
    now: { width: windowLayout.units_width, height: windowLayout.units_height },
  };
  onSizeDrag(event);
}

function onSizeDrag(event) {
  const drag = arrange.sizeDrag;
  if (!drag) return;
  const width = Math.max(1, Math.min(panelExtent, Math.round(drag.before.width + (event.clientX - drag.startX) * drag.scale.x)));
  const height = Math.max(1, Math.min(panelExtent, Math.round(drag.before.height + (event.clientY - drag.startY) * drag.scale.y)));
  drag.now = { width, height };
  showBox(drag.outline, { x: 0, y: 0, width, height }, drag.windowLayout);
  arrangeStatus(`size_mm=${width},${height}`);
}

function endSizeDrag() {
  const drag = arrange.sizeDrag;
  if (!drag) return;
  arrange.sizeDrag = null;
  drag.outline.remove();
  if (drag.now.width === drag.before.width && drag.now.height === drag.before.height) return;
  const reading = arrange.reading;
  inTurn(async () => {
    if (await sizeWindow(drag.windowLayout.number, drag.now)) {
      recordStep({ size: { number: drag.windowLayout.number, before: drag.before, after: drag.now } }, reading);
    }
  });
}

// Whether the server resized the window; refused, the page keeps it as it was.
async function sizeWindow(number, size) {
  try {
    const answer = await post('/api/window-size', { window: number, ...size });
    const { windowLayout, boxes } = arrange.layers.get(number);
    Object.assign(windowLayout, {
      width: answer.width, height: answer.height, units_width: answer.units_width, units_height: answer.units_height,
    });
    for (const placed of answer.gauges) {
      const gauge = windowLayout.gauges.find((g) => g.index === placed.index);
      Object.assign(gauge, { box: placed.box, placed: placed.placed, zones: placed.zones, line: placed.line });
      showBox(boxes.get(placed.index), placed.placed, windowLayout);
      followGauge(placed.index, placed.box);
    }
    arrangeStatus(`size_mm=${size.width},${size.height}`);
    return true;
  } catch (error) {
    arrangeStatus(`not resized: ${error.message}`, true);
    return false;
  }
}

function buildArrange() {
  window.addEventListener('mousemove', onSizeDrag);
  window.addEventListener('mouseup', endSizeDrag);
  buildLayers();
  buildWindowHandles();
  window.addEventListener('mousemove', onWindowDrag);
  window.addEventListener('mouseup', endWindowDrag);
  document.getElementById('arrange').addEventListener('click', () => setArrange(!arrange.on));
  document.getElementById('arrange-undo').addEventListener('click', () => stepBack('before'));
  document.getElementById('arrange-redo').addEventListener('click', () => stepBack('after'));
  document.getElementById('arrange-save').addEventListener('click', save);
  document.getElementById('arrange-read-again').addEventListener('click', readAgain);
  document.getElementById('arrange-file').textContent = page.layout.saving ? page.layout.file
    : page.layout.file ? `${page.layout.file} (saving is off: --read-only)` : 'the built-in panel: no file to save';
  window.addEventListener('mousemove', onDrag);
  window.addEventListener('mouseup', endDrag);
  document.addEventListener('keydown', onKey);
  setArrange(false);
}

// A new reading of the panel (a file it was made from changed, or was
// saved from here): the boxes made again over its windows. What there was
// to undo belonged to the reading before.
window.addEventListener('panel-relayout', () => {
  arrange.layers.clear();
  arrange.selected.clear();
  arrange.reading += 1;
  arrange.undo = [];
  arrange.redo = [];
  buildLayers();
  setArrange(arrange.on);
});

if (window.panelPage && panelPage.started) buildArrange();
else window.addEventListener('panel-layout', buildArrange, { once: true });
