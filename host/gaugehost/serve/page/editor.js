/*
 * The panel editor, on the live page of `gaugehost serve PANEL.cfg --edit`. The page keeps the
 * session's layout and its history; every change sends the layout wanted to the server (the
 * windows that differ from the file as opened), which moves the gauges on the live panel and says
 * what each gauge's line becomes. Save asks the server to write it. Gauges are named by their line
 * in the file as opened, new ones by their place in the palette: nothing typed here becomes a path.
 * Without --edit the server has no /edit/layout, and this file does nothing.
 */
'use strict';

const editor = {
  file: '',
  served: 0,
  faces: [],
  palette: [],
  windows: new Map(),   // number -> the window as opened: { number, title, width, height, served, editable, gauges }
  layout: new Map(),    // number -> the gauges now: [{ key, id, palette, face, name, x, y, width, height, number, line }]
  history: [],          // layouts (as sent) from the session's start; `at` is the one shown
  at: 0,
  savedBody: '',        // the body of the layout last saved (or as opened)
  shown: 0,             // the window on the stage
  selected: null,       // the key of the selected gauge
  editing: true,        // boxes shown and dragged; off, clicks reach the gauges
  nextKey: 1,
  sender: { busy: false, next: null },
  stage: null,
};

function editElement(tag, properties, children) {
  const made = Object.assign(document.createElement(tag), properties || {});
  for (const child of children || [])
    made.append(child);
  return made;
}

function editMessage(text, bad) {
  const line = document.getElementById('edit-message');
  line.textContent = text;
  line.classList.toggle('bad', Boolean(bad));
  line.hidden = !text;
}

function copyGauge(gauge) {
  return Object.assign({}, gauge);
}

/* What the server is sent: each window whose gauges differ from the file as opened. */
function layoutBody() {
  const windows = [];
  for (const [number, gauges] of editor.layout) {
    const opened = editor.windows.get(number).gauges;
    const same = gauges.length === opened.length && gauges.every((g, i) => g.id === opened[i].id &&
      g.x === opened[i].x && g.y === opened[i].y && g.width === opened[i].width && g.height === opened[i].height);
    if (same)
      continue;
    windows.push({
      number,
      gauges: gauges.map((g) => Object.assign(g.id ? { id: g.id } : { palette: g.palette },
                                              { x: g.x, y: g.y, width: g.width, height: g.height })),
    });
  }
  return JSON.stringify({ windows });
}

function snapshot() {
  const copy = new Map();
  for (const [number, gauges] of editor.layout)
    copy.set(number, gauges.map(copyGauge));
  return copy;
}

function unsaved() {
  return layoutBody() !== editor.savedBody;
}

function showUnsaved() {
  const dirty = unsaved();
  document.getElementById('edit-unsaved').hidden = !dirty;
  document.body.dataset.unsaved = String(dirty);
  document.title = (dirty ? '• ' : '') + document.title.replace(/^• /, '');
  document.getElementById('edit-undo').disabled = editor.at === 0;
  document.getElementById('edit-redo').disabled = editor.at === editor.history.length - 1;
}

async function editPost(path, body) {
  let response;
  try {
    response = await fetch(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body });
  } catch (error) {
    return { ok: false, status: 0, answer: { error: 'The server cannot be reached: ' + error.message } };
  }
  const answer = await response.json().catch(() => ({}));
  return { ok: response.ok, status: response.status, answer };
}

/* The numbers and lines the server gives each gauge of the windows sent; the others are as opened. */
function takeLines(body, answer) {
  const sent = JSON.parse(body).windows;
  for (const [number, gauges] of editor.layout) {
    const at = sent.findIndex((w) => w.number === number);
    gauges.forEach((gauge, i) => {
      if (at < 0) {
        const opened = editor.windows.get(number).gauges.find((g) => g.id === gauge.id);
        gauge.number = opened.number;
        gauge.line = opened.line;
      } else if (answer.windows && answer.windows[at] && answer.windows[at].gauges[i]) {
        gauge.number = answer.windows[at].gauges[i].number;
        gauge.line = answer.windows[at].gauges[i].line;
      }
    });
  }
  showLine();
}

/* Sends the newest layout, one request at a time, so that a fast drag cannot queue up. */
function sendLayout() {
  const sender = editor.sender;
  sender.next = layoutBody();
  if (sender.busy)
    return;
  sender.busy = true;
  (async () => {
    while (sender.next !== null) {
      const body = sender.next;
      sender.next = null;
      const { ok, answer } = await editPost('/edit/preview', body);
      if (ok) {
        if (sender.next === null)
          takeLines(body, answer);
      } else {
        editMessage(answer.error || 'The layout was refused.', true);
      }
    }
    sender.busy = false;
    document.body.dataset.previewed = String(Number(document.body.dataset.previewed || 0) + 1);
  })();
}

/* A change made: it becomes the newest step of the history (the steps undone after it are dropped). */
function commit() {
  const now = layoutBody();
  const before = editor.history[editor.at].body;
  if (now === before)
    return;
  editor.history.length = editor.at + 1;
  editor.history.push({ body: now, layout: snapshot(), selected: editor.selected, shown: editor.shown });
  editor.at = editor.history.length - 1;
  showUnsaved();
  sendLayout();
}

function travel(step) {
  const to = editor.at + step;
  if (to < 0 || to >= editor.history.length)
    return;
  editor.at = to;
  const entry = editor.history[to];
  editor.layout = new Map();
  for (const [number, gauges] of entry.layout)
    editor.layout.set(number, gauges.map(copyGauge));
  editor.selected = entry.selected;
  if (entry.shown !== editor.shown)
    showWindow(entry.shown);
  drawBoxes();
  showUnsaved();
  sendLayout();
}

function gaugesShown() {
  return editor.layout.get(editor.shown) || [];
}

function selectedGauge() {
  return gaugesShown().find((g) => g.key === editor.selected) || null;
}

function showLine() {
  const gauge = selectedGauge();
  const line = document.getElementById('edit-line');
  line.textContent = gauge ? (gauge.line || gauge.name + ' (new)') : 'Select a gauge to see its line.';
  line.classList.toggle('none', !gauge);
}

/* Design units a screen pixel spans on the stage. */
function unitsPerPixel() {
  const win = editor.windows.get(editor.shown);
  const width = editor.stage.getBoundingClientRect().width;
  return width > 0 ? win.width / width : 1;
}

function placeStage() {
  const stage = editor.stage;
  const win = editor.windows.get(editor.shown);
  const img = document.getElementById('panel');
  if (win.served) {
    stage.classList.add('over');
    stage.style.left = img.offsetLeft + 'px';
    stage.style.top = img.offsetTop + 'px';
    stage.style.width = img.offsetWidth + 'px';
    stage.style.height = img.offsetHeight + 'px';
    stage.style.aspectRatio = '';
  } else {
    stage.classList.remove('over');
    stage.style.left = stage.style.top = stage.style.height = '';
    stage.style.width = win.width * 2 + 'px';
    stage.style.aspectRatio = win.width + ' / ' + win.height;
  }
}

function drawBoxes() {
  const stage = editor.stage;
  const win = editor.windows.get(editor.shown);
  for (const old of stage.querySelectorAll('.edit-box'))
    old.remove();
  for (const gauge of gaugesShown()) {
    const box = editElement('div', { className: 'edit-box', tabIndex: 0, title: gauge.name });
    box.dataset.key = gauge.key;
    box.dataset.name = gauge.name;
    box.setAttribute('role', 'button');
    box.setAttribute('aria-label', gauge.name + ' at ' + gauge.x + ', ' + gauge.y);
    Object.assign(box.style, {
      left: (gauge.x / win.width) * 100 + '%',
      top: (gauge.y / win.height) * 100 + '%',
      width: (gauge.width / win.width) * 100 + '%',
      height: (gauge.height / win.height) * 100 + '%',
    });
    /* The served window's gauges are in the live picture; a new one runs once saved and served again. */
    if (!win.served || !gauge.id)
      box.append(editElement('img', { src: '/edit/face/' + gauge.face + '.png', alt: '', draggable: false }));
    if (!gauge.id)
      box.classList.add('new');
    if (gauge.key === editor.selected) {
      box.classList.add('selected');
      for (const corner of ['nw', 'ne', 'sw', 'se'])
        box.append(editElement('span', { className: 'edit-handle ' + corner }, []));
    }
    stage.append(box);
  }
  showLine();
}

function select(key) {
  editor.selected = key;
  drawBoxes();
  const box = editor.stage.querySelector(`.edit-box[data-key="${key}"]`);
  if (box)
    box.focus({ preventScroll: true });
}

/* Moves or resizes the gauge under the pointer while it is held; one history step when let go. */
function startDrag(event) {
  const box = event.target.closest('.edit-box');
  if (!box || event.button !== 0)
    return;
  event.preventDefault();
  const key = box.dataset.key;
  if (editor.selected !== key)
    select(key);
  const gauge = selectedGauge();
  const handle = event.target.closest('.edit-handle');
  const corner = handle ? [...handle.classList].find((c) => c.length === 2) : null;
  const face = editor.faces[gauge.face];
  const start = { x: event.clientX, y: event.clientY, gauge: copyGauge(gauge) };
  const scale = unitsPerPixel();
  const stage = editor.stage;
  stage.setPointerCapture(event.pointerId);
  const move = (e) => {
    const dx = (e.clientX - start.x) * scale;
    const dy = (e.clientY - start.y) * scale;
    const was = start.gauge;
    if (!corner) {
      gauge.x = Math.round(was.x + dx);
      gauge.y = Math.round(was.y + dy);
    } else {
      const west = corner[1] === 'w';
      const north = corner[0] === 'n';
      let width = Math.max(1, Math.round(was.width + (west ? -dx : dx)));
      let height = Math.max(1, Math.round(was.height + (north ? -dy : dy)));
      /* Shift keeps the face's proportions: the height follows the width. */
      if (e.shiftKey)
        height = Math.max(1, Math.round(width * face.height / face.width));
      gauge.width = width;
      gauge.height = height;
      gauge.x = west ? was.x + was.width - width : was.x;
      gauge.y = north ? was.y + was.height - height : was.y;
    }
    drawBoxes();
    sendLayout();
  };
  const end = () => {
    stage.removeEventListener('pointermove', move);
    stage.removeEventListener('pointerup', end);
    stage.removeEventListener('pointercancel', end);
    commit();
    select(key);
  };
  stage.addEventListener('pointermove', move);
  stage.addEventListener('pointerup', end);
  stage.addEventListener('pointercancel', end);
}

/* A gauge of the palette dragged onto the stage becomes a new gauge line there, at its face's size. */
function startPaletteDrag(event, offered) {
  if (event.button !== 0)
    return;
  event.preventDefault();
  const face = editor.faces[offered.face];
  const ghost = editElement('img', { className: 'edit-ghost', src: '/edit/face/' + offered.face + '.png', alt: '' });
  const scale = unitsPerPixel();
  ghost.style.width = face.width / scale + 'px';
  ghost.style.height = face.height / scale + 'px';
  document.body.append(ghost);
  const follow = (e) => {
    ghost.style.left = e.clientX + 'px';
    ghost.style.top = e.clientY + 'px';
  };
  follow(event);
  const end = (e) => {
    document.removeEventListener('pointermove', follow);
    document.removeEventListener('pointerup', end);
    ghost.remove();
    const win = editor.windows.get(editor.shown);
    const area = editor.stage.getBoundingClientRect();
    if (!win.editable || e.clientX < area.left || e.clientX >= area.right || e.clientY < area.top ||
        e.clientY >= area.bottom)
      return;
    const gauge = {
      key: 'n' + editor.nextKey++, id: 0, palette: offered.index, face: offered.face, name: offered.name,
      x: Math.round((e.clientX - area.left) * scale), y: Math.round((e.clientY - area.top) * scale),
      width: face.width, height: face.height, number: null, line: '',
    };
    gaugesShown().push(gauge);
    editor.selected = gauge.key;
    drawBoxes();
    commit();
    select(gauge.key);
  };
  document.addEventListener('pointermove', follow);
  document.addEventListener('pointerup', end);
}

function nudge(dx, dy) {
  const gauge = selectedGauge();
  if (!gauge)
    return;
  gauge.x += dx;
  gauge.y += dy;
  drawBoxes();
  commit();
  select(gauge.key);
}

function removeSelected() {
  const gauges = gaugesShown();
  const at = gauges.findIndex((g) => g.key === editor.selected);
  if (at < 0)
    return;
  gauges.splice(at, 1);
  editor.selected = null;
  drawBoxes();
  commit();
}

async function save() {
  const body = layoutBody();
  const button = document.getElementById('edit-save');
  button.disabled = true;
  const { ok, status, answer } = await editPost('/edit/save', body);
  button.disabled = false;
  const diff = document.getElementById('edit-diff');
  if (!ok) {
    editMessage((status === 409 ? 'Not saved: ' : 'Not saved: ') + (answer.error || 'the server answered ' + status),
                true);
    document.body.dataset.saved = 'refused';
    return;
  }
  editor.savedBody = body;
  if (answer.written) {
    diff.textContent = answer.diff;
    editMessage('Saved ' + editor.file + (answer.backup ? '; the file before is kept as ' + answer.backup : '') + '.');
    takeLines(body, answer);
  } else {
    diff.textContent = '';
    editMessage(editor.file + ' is as this layout gives it already: nothing to write.');
  }
  document.body.dataset.saved = String(Number(document.body.dataset.saved || 0) + 1);
  showUnsaved();
}

function showWindow(number) {
  editor.shown = number;
  const win = editor.windows.get(number);
  document.getElementById('edit-window').value = String(number);
  document.body.classList.toggle('edit-other-window', !win.served);
  const picture = editor.stage.querySelector('.edit-background');
  if (win.served) {
    picture.hidden = true;
  } else {
    picture.hidden = false;
    picture.src = '/edit/window/' + number + '.png';
  }
  if (!gaugesShown().some((g) => g.key === editor.selected))
    editor.selected = null;
  placeStage();
  drawBoxes();
}

function setEditing(on) {
  editor.editing = on;
  document.body.classList.toggle('editing', on);
  const toggle = document.getElementById('edit-toggle');
  toggle.setAttribute('aria-pressed', String(on));
  toggle.textContent = on ? 'Editing the layout: click to use the gauges' : 'Using the gauges: click to edit the layout';
  if (!on && !editor.windows.get(editor.shown).served)
    showWindow(editor.served);
}

function onKey(event) {
  if (!editor.editing)
    return;
  const target = event.target;
  if (target instanceof HTMLInputElement || target instanceof HTMLSelectElement || target instanceof HTMLTextAreaElement)
    return;
  const key = event.key.toLowerCase();
  if ((event.ctrlKey || event.metaKey) && key === 'z') {
    event.preventDefault();
    travel(event.shiftKey ? 1 : -1);
    return;
  }
  if ((event.ctrlKey || event.metaKey) && key === 'y') {
    event.preventDefault();
    travel(1);
    return;
  }
  if (event.ctrlKey || event.metaKey || event.altKey || !selectedGauge())
    return;
  const step = event.shiftKey ? 10 : 1;
  const moves = { arrowleft: [-step, 0], arrowright: [step, 0], arrowup: [0, -step], arrowdown: [0, step] };
  if (moves[key]) {
    event.preventDefault();
    nudge(...moves[key]);
  } else if (key === 'delete' || key === 'backspace') {
    event.preventDefault();
    removeSelected();
  }
}

function buildEditor(layout) {
  editor.file = layout.file;
  editor.served = layout.served;
  editor.faces = layout.faces;
  editor.palette = layout.palette;
  for (const win of layout.windows) {
    const gauges = win.gauges.map((g) => ({
      key: 'g' + g.id, id: g.id, palette: -1, face: g.face, name: g.name, x: g.x, y: g.y,
      width: g.width, height: g.height, number: g.number, line: g.line,
    }));
    editor.windows.set(win.number, Object.assign({}, win, { gauges }));
    editor.layout.set(win.number, gauges.map(copyGauge));
  }
  /* A page opened after a save starts from the layout saved, which the file as opened does not show. */
  for (const saved of layout.saved) {
    const opened = editor.windows.get(saved.number).gauges;
    editor.layout.set(saved.number, saved.gauges.map((g) => {
      const was = g.id ? opened.find((o) => o.id === g.id) : null;
      const offered = was ? null : layout.palette[g.palette];
      return Object.assign(was ? copyGauge(was) : {
        key: 'n' + editor.nextKey++, id: 0, palette: g.palette, face: offered.face, name: offered.name,
        number: null, line: '',
      }, { x: g.x, y: g.y, width: g.width, height: g.height });
    }));
  }
  editor.savedBody = layoutBody();
  editor.history = [{ body: editor.savedBody, layout: snapshot(), selected: null, shown: layout.served }];
  editor.shown = layout.served;

  const picker = editElement('select', { id: 'edit-window' });
  for (const win of layout.windows) {
    const name = 'Window' + String(win.number).padStart(2, '0');
    picker.append(editElement('option', {
      value: String(win.number), disabled: !win.editable,
      textContent: name + (win.title ? ': ' + win.title : '') + (win.served ? ' (live)' : ''),
    }));
  }
  picker.addEventListener('change', () => showWindow(Number(picker.value)));

  const palette = editElement('ul', { id: 'edit-palette', className: 'edit-palette' });
  for (const offered of layout.palette) {
    const face = layout.faces[offered.face];
    const item = editElement('li', { title: 'Drag onto the window to add it' }, [
      editElement('img', { src: '/edit/face/' + offered.face + '.png', alt: '', draggable: false, width: face.width * 2, height: face.height * 2 }),
      editElement('span', { textContent: offered.name }),
      editElement('span', { className: 'help', textContent: face.width + ' × ' + face.height }),
    ]);
    item.dataset.name = offered.name;
    item.addEventListener('pointerdown', (event) => startPaletteDrag(event, offered));
    palette.append(item);
  }

  const section = editElement('section', { className: 'editor', id: 'editor' }, [
    editElement('h2', { textContent: 'Layout of ' + layout.file }),
    editElement('div', { className: 'edit-tools' }, [
      editElement('button', { type: 'button', id: 'edit-toggle' }),
      editElement('label', { htmlFor: 'edit-window', textContent: 'Window' }),
      picker,
      editElement('button', { type: 'button', id: 'edit-undo', textContent: 'Undo', title: 'Ctrl+Z' }),
      editElement('button', { type: 'button', id: 'edit-redo', textContent: 'Redo', title: 'Ctrl+Shift+Z' }),
      editElement('button', { type: 'button', id: 'edit-save', textContent: 'Save' }),
      editElement('span', { id: 'edit-unsaved', className: 'unsaved', textContent: '● unsaved changes', hidden: true }),
    ]),
    editElement('p', { id: 'edit-message', role: 'alert', hidden: true }),
    editElement('p', { className: 'help', innerHTML: 'Drag a gauge to move it, a corner to resize it (<kbd>Shift</kbd> keeps the face\'s proportions); arrow keys move the selected gauge by 1 (<kbd>Shift</kbd>: 10), <kbd>Delete</kbd> removes it.' }),
    editElement('h3', { textContent: 'Selected gauge\'s line' }),
    editElement('pre', { id: 'edit-line', className: 'edit-line' }),
    editElement('h3', { textContent: 'Palette' }),
    palette,
    editElement('h3', { textContent: 'Last save' }),
    editElement('pre', { id: 'edit-diff', className: 'edit-diff' }),
  ]);
  const main = document.querySelector('main');
  const top = main.querySelector('.top');
  main.insertBefore(section, top ? top.nextSibling : main.firstChild);

  const img = document.getElementById('panel');
  const stage = editElement('div', { className: 'edit-stage', id: 'edit-stage' }, [
    editElement('img', { className: 'edit-background', alt: 'The window without its gauges', hidden: true, draggable: false }),
  ]);
  img.parentNode.insertBefore(stage, img.nextSibling);
  editor.stage = stage;
  stage.addEventListener('pointerdown', startDrag);
  stage.addEventListener('pointerdown', (event) => {
    if (!event.target.closest('.edit-box')) {
      editor.selected = null;
      drawBoxes();
    }
  });
  new ResizeObserver(placeStage).observe(img);
  window.addEventListener('resize', placeStage);

  document.getElementById('edit-toggle').addEventListener('click', () => setEditing(!editor.editing));
  document.getElementById('edit-undo').addEventListener('click', () => travel(-1));
  document.getElementById('edit-redo').addEventListener('click', () => travel(1));
  document.getElementById('edit-save').addEventListener('click', save);
  document.addEventListener('keydown', onKey);
  window.addEventListener('beforeunload', (event) => {
    if (unsaved()) {
      event.preventDefault();
      event.returnValue = '';
    }
  });
  setEditing(true);
  showWindow(layout.served);
  showUnsaved();
  /* The live panel shows this layout, whatever a page before this one left it at. */
  sendLayout();
  document.body.dataset.editor = 'ready';
}

(async () => {
  const response = await fetch('/edit/layout').catch(() => null);
  if (!response || !response.ok)
    return;
  buildEditor(await response.json());
})();
