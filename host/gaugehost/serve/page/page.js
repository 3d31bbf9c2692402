/*
 * The live panel page. The server pushes its state as an event whenever something the page shows
 * changes; a new picture is fetched only when the state names a new picture version or the zoom
 * changes, and the server draws it at that zoom. Every change the user makes is one POST of a
 * small JSON object, and the state in its answer is shown at once.
 */
'use strict';

const live = {
  state: null,          // the latest state shown
  built: false,         // the gauge rows and controls made from the first state
  requested: '',        // the picture asked for: server, version and scale
  scale: 0,             // the scale the picture is drawn at, pixels a design unit
  events: null,         // the EventSource while the page is visible
  retry: null,          // the timer of the next try while the server does not answer
  offline: false,       // the server does not answer: the controls are off
  held: new Set(),      // sliders the pointer holds: the server's value does not move them
  senders: new Map(),   // per variable: one POST in flight, the newest value waiting
  keys: '',             // the buttons over the picture, as the cursor boxes they were made from
  asked: null,          // the pause asked for while its answer is on its way
  chain: Promise.resolve(), // the changes sent, one after another
};

/* The zooms the server draws, and the most pixels it draws a picture with. */
const zooms = { most: 8, side: 32768, pixels: 1 << 26 };
const longestLog = 200;

function $(id) {
  return document.getElementById(id);
}

function element(tag, properties, children) {
  const made = Object.assign(document.createElement(tag), properties || {});
  for (const child of children || [])
    made.append(child);
  return made;
}

/* A message as a sentence: the server writes its messages in lower case, to go after a name. */
function sentence(text) {
  const said = String(text || '').trim();
  if (!said)
    return '';
  return said[0].toUpperCase() + said.slice(1) + (/[.!?]$/.test(said) ? '' : '.');
}

function clock() {
  return new Date().toLocaleTimeString([], { hour12: false });
}

/* The session's events, newest first, for the developer at the page; other parts of the page add theirs too. */
function logEvent(kind, text) {
  const list = $('log');
  list.prepend(element('li', { className: 'event ' + kind }, [
    element('time', { textContent: clock() }), ' ', text,
  ]));
  while (list.children.length > longestLog)
    list.lastChild.remove();
}

function problem(message) {
  const line = $('problem');
  line.textContent = sentence(message);
  line.hidden = !message;
}

/* The message beside a field, tied to it for screen readers; an empty message takes it away. */
function fieldError(field, message) {
  const note = $(field.id + '-error');
  if (note)
    note.textContent = sentence(message);
  if (message)
    field.setAttribute('aria-invalid', 'true');
  else
    field.removeAttribute('aria-invalid');
}

/* The controls off while the server does not answer, and each back as it was when it does. */
function setOffline(offline) {
  if (offline === live.offline)
    return;
  live.offline = offline;
  $('offline').hidden = !offline;
  document.body.classList.toggle('offline', offline);
  for (const control of document.querySelectorAll('button, input, select, textarea')) {
    if (offline) {
      control.dataset.offlineWas = control.disabled ? '1' : '';
      control.disabled = true;
    } else if ('offlineWas' in control.dataset) {
      control.disabled = control.dataset.offlineWas === '1';
      delete control.dataset.offlineWas;
    }
  }
  $('record').setAttribute('aria-disabled', String(offline));
  if (offline) {
    $('status').textContent = 'the server does not answer';
    logEvent('fault', 'The server does not answer.');
  } else {
    logEvent('change', 'The server answers again.');
  }
}

/*
 * Sends a change and shows the state in its answer. A refusal is shown beside `field` where the
 * change came from one (the value stays in it), else under the picture.
 */
function post(path, body, field) {
  /* One change after another, each sent once the one before is answered: keys pressed faster
   * than the answers come reach the panel in the order they were pressed. */
  const made = live.chain.then(() => send(path, body, field));
  live.chain = made.catch(() => null);
  return made;
}

async function send(path, body, field) {
  let response;
  try {
    response = await fetch(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
  } catch (error) {
    lost();
    return null;
  }
  const answer = await response.json().catch(() => ({}));
  if (!response.ok) {
    const message = answer.error || 'the server answered ' + response.status;
    if (field)
      fieldError(field, message);
    else
      problem(message);
    logEvent('fault', sentence(message));
    return null;
  }
  if (field)
    fieldError(field, '');
  problem('');
  show(answer);
  return answer;
}

/* Sends the newest value of a variable, one request at a time, so a fast drag cannot queue up. */
function sendVariable(name, value, field) {
  let sender = live.senders.get(name);
  if (!sender) {
    sender = { busy: false, next: null };
    live.senders.set(name, sender);
  }
  sender.next = value;
  if (sender.busy)
    return;
  sender.busy = true;
  (async () => {
    while (sender.next !== null) {
      const sent = sender.next;
      sender.next = null;
      await post('/set', { name, value: sent }, field);
    }
    sender.busy = false;
  })();
}

/* The panel's size in design units, from the default picture's map. */
function design(map) {
  return { width: map.width / map.pixels_per_unit, height: map.height / map.pixels_per_unit };
}

function fits(size, scale) {
  const width = Math.round(size.width * scale), height = Math.round(size.height * scale);
  return width <= zooms.side && height <= zooms.side && width * height <= zooms.pixels;
}

/* The scale asked for: a whole one, or for "fit" the largest whole one that fits the width there is. */
function wantedScale() {
  const size = design(live.state.map);
  const asked = $('zoom').value;
  let scale;
  if (asked === 'fit') {
    const room = $('scroller').clientWidth;
    scale = Math.max(1, Math.min(zooms.most, Math.floor(room / size.width)));
  } else {
    scale = Number(asked);
  }
  while (scale > 1 && !fits(size, scale))
    --scale;
  return scale;
}

/* The picture as the server draws it at the scale wanted: its natural size is the size shown. */
function wantPicture() {
  const state = live.state;
  const scale = wantedScale();
  const wanted = state.server + '/' + state.picture + '/' + scale;
  if (wanted === live.requested)
    return;
  const img = $('panel');
  /* The size asked for from the start, loaded or not; a panel started again without a faulted
   * gauge may be smaller. */
  const size = design(state.map);
  if (img.width !== Math.round(size.width * scale) || img.height !== Math.round(size.height * scale)) {
    img.width = Math.round(size.width * scale);
    img.height = Math.round(size.height * scale);
  }
  live.scale = scale;
  $('frame').classList.toggle('shrinks', $('zoom').value === 'fit');
  live.requested = wanted;
  img.src = '/panel.png?v=' + state.picture + '&scale=' + scale + '&server=' + encodeURIComponent(state.server);
}

/*
 * The point of the panel, in its design units, under a mouse event on the picture. The picture's
 * size comes from the state, not from the image, which has none for a moment while a new one loads.
 */
function panelPoint(event) {
  const map = live.state && live.state.map;
  const box = $('panel').getBoundingClientRect();
  if (!map || !(box.width > 0 && box.height > 0))
    return null;
  const px = Math.min(Math.max((event.clientX - box.left) * map.width / box.width, 0), map.width - 1e-6);
  const py = Math.min(Math.max((event.clientY - box.top) * map.height / box.height, 0), map.height - 1e-6);
  return { x: map.origin_x + px / map.pixels_per_unit, y: map.origin_y + py / map.pixels_per_unit };
}

function inside(point, box) {
  return point && point.x >= box.x && point.x < box.x + box.width && point.y >= box.y && point.y < box.y + box.height;
}

function overHand(point) {
  return !!live.state && live.state.cursors.some((c) => c.cursor === 'hand' && inside(point, c));
}

/*
 * Where a box of the panel lies over the picture, as percentages, so it follows any size shown;
 * `centred` places the element's centre at the box's (its own rules may make it larger).
 */
function placeOn(made, box, centred) {
  const map = live.state.map;
  const ppu = map.pixels_per_unit;
  const at = centred ? 0.5 : 0;
  Object.assign(made.style, {
    left: ((box.x + box.width * at - map.origin_x) * ppu / map.width * 100) + '%',
    top: ((box.y + box.height * at - map.origin_y) * ppu / map.height * 100) + '%',
    width: (box.width * ppu / map.width * 100) + '%',
    height: (box.height * ppu / map.height * 100) + '%',
  });
  return made;
}

function gaugeAt(point) {
  return live.state.gauges.find((gauge) => inside(point, gauge.box));
}

function pointText(value) {
  return String(Math.round(value * 10) / 10);
}

/* The pointer's place in the panel's design units and, over a gauge, in its face's pixels. */
function showPointer(point) {
  const line = $('pointer');
  if (!point) {
    line.textContent = 'Point at the picture to read its position.';
    return;
  }
  let text = 'Panel ' + pointText(point.x) + ', ' + pointText(point.y);
  const gauge = gaugeAt(point);
  if (gauge && gauge.face.width > 0 && gauge.box.width > 0) {
    const fx = Math.floor((point.x - gauge.box.x) * gauge.face.width / gauge.box.width);
    const fy = Math.floor((point.y - gauge.box.y) * gauge.face.height / gauge.box.height);
    text += ' · ' + gauge.name + ' face ' + fx + ', ' + fy;
  }
  line.textContent = text;
}

/* The short name a label under a gauge shows; the whole name is its title. */
function shortName(name) {
  return name.replace(/^velmora\./, '');
}

/*
 * A focusable button over each mouse rectangle, named by its gauge and its number there; at
 * least 24 CSS pixels a side around the rectangle's centre, whatever size the picture is shown.
 * Keys click it at its centre, a pointer where it points, when that is inside the rectangle.
 */
function buildKeys(state) {
  const made = JSON.stringify(state.cursors) + JSON.stringify(state.gauges.map((g) => g.box));
  if (made === live.keys)
    return;
  live.keys = made;
  const keys = $('keys');
  const overlay = $('overlay');
  keys.replaceChildren();
  overlay.replaceChildren();
  const counts = new Map();
  for (const cursor of state.cursors) {
    const centre = { x: cursor.x + cursor.width / 2, y: cursor.y + cursor.height / 2 };
    const gauge = gaugeAt(centre);
    const owner = gauge ? gauge.name : 'the panel';
    const number = (counts.get(owner) || 0) + 1;
    counts.set(owner, number);
    const name = owner + ' button ' + number;
    const key = placeOn(element('button', { type: 'button', className: 'key', title: name }), cursor, true);
    key.setAttribute('aria-label', name);
    key.addEventListener('click', (event) => {
      const pointed = event.detail > 0 ? panelPoint(event) : null;
      const at = inside(pointed, cursor) ? pointed : centre;
      logEvent('click', 'Pressed ' + name + '.');
      post('/click', at);
    });
    keys.append(key);
    overlay.append(placeOn(element('div', { className: 'box click' }, [
      element('span', { textContent: 'B' + number }),
    ]), cursor));
  }
  for (const gauge of state.gauges) {
    gauge.text_boxes.forEach((box, index) => {
      overlay.append(placeOn(element('div', { className: 'box text' }, [
        element('span', { textContent: 'T' + (index + 1) }),
      ]), box));
    });
  }
  const labels = $('labels');
  labels.replaceChildren();
  for (const gauge of state.gauges) {
    const made = placeOn(element('span', { textContent: shortName(gauge.name), title: gauge.name }), gauge.box);
    made.style.top = made.style.height = '';
    labels.append(made);
  }
}

/* A control's label: the server's, with the variable's unit under it where it has one. */
function label(control, id) {
  const made = element('label', { htmlFor: id, textContent: control.label });
  if (control.unit)
    made.append(element('span', { className: 'unit', textContent: control.unit }));
  return made;
}

/* A number as the user types it: a clean whole or decimal number goes as a number, anything else as its text. */
function typed(text) {
  return /^-?\d+(\.\d+)?$/.test(text) ? Number(text) : text;
}

/* The server sends each control as the host's variable table describes it: name, unit, range, default. */
function buildSlider(control) {
  const id = 'var-' + control.name;
  const slider = element('input', {
    type: 'range', id, min: control.min, max: control.max, step: control.step, value: control.default,
  });
  const exact = element('input', {
    type: 'text', id: id + '-value', inputMode: 'decimal', autocomplete: 'off', spellcheck: false,
    size: 8, title: 'Any number, also negative, inf or -inf; Enter sets it',
  });
  const note = element('span', { id: id + '-value-error', className: 'error' });
  note.setAttribute('aria-live', 'polite');
  exact.setAttribute('aria-label', control.label + ', exact value');
  exact.setAttribute('aria-describedby', note.id);
  slider.addEventListener('pointerdown', () => live.held.add(control.name));
  const release = () => live.held.delete(control.name);
  slider.addEventListener('pointerup', release);
  slider.addEventListener('pointercancel', release);
  slider.addEventListener('input', () => {
    exact.value = slider.value;
    fieldError(exact, '');
    sendVariable(control.name, Number(slider.value));
  });
  slider.addEventListener('change', () => logEvent('change', control.label + ' set to ' + slider.value + '.'));
  exact.addEventListener('change', async () => {
    const text = exact.value.trim();
    if (await post('/set', { name: control.name, value: text }, exact))
      logEvent('change', control.label + ' set to ' + text + '.');
  });
  return element('div', { className: 'variable' }, [label(control, id), slider, exact, note]);
}

function buildToggle(control) {
  const id = 'var-' + control.name;
  const box = element('input', { type: 'checkbox', id });
  box.setAttribute('role', 'switch');
  box.addEventListener('change', () => {
    logEvent('change', control.label + (box.checked ? ' on.' : ' off.'));
    sendVariable(control.name, box.checked ? control.max : control.min);
  });
  const value = element('span', { id: id + '-value', className: 'help' });
  return element('div', { className: 'variable' }, [
    label(control, id), element('span', { className: 'switch' }, [box]), value,
  ]);
}

/* The rows and controls of a state's panel, made anew (a server started anew may serve another). */
function build(state) {
  const rows = $('gauges').tBodies[0];
  rows.replaceChildren();
  for (const gauge of state.gauges) {
    rows.append(element('tr', {}, [
      element('th', { scope: 'row', textContent: gauge.name }),
      element('td', { className: 'texts' }),
    ]));
    rows.lastChild.dataset.gauge = gauge.name;
  }
  const variables = $('variables');
  variables.replaceChildren();
  live.senders.clear();
  for (const control of state.controls)
    variables.append(control.kind === 'slider' ? buildSlider(control) : buildToggle(control));
  $('no-controls').hidden = state.controls.length > 0 || state.clock.shown;

  $('clock').hidden = !state.clock.shown;
  const speeds = $('clock-speeds');
  speeds.replaceChildren();
  for (const speed of state.clock.speeds) {
    const radio = element('input', { type: 'radio', name: 'clock-speed', value: String(speed), id: 'speed-' + speed });
    const said = speed === 0 ? 'stands still' : speed + '× real time';
    radio.addEventListener('change', () => {
      logEvent('change', 'The clock ' + (speed === 0 ? 'stands still.' : 'runs at ' + said + '.'));
      post('/clock', { speed });
    });
    speeds.append(element('label', { className: 'speed', htmlFor: radio.id }, [radio, said]));
  }
  $('run-until').disabled = $('run-go').disabled = !state.clock.shown;
  /* A zoom past the largest picture the server draws is not offered. */
  for (const option of $('zoom').options)
    option.disabled = option.value !== 'fit' && !fits(design(state.map), Number(option.value));
  live.keys = '';
  live.scale = 0;
  live.requested = '';
  live.built = true;
}

/* Each gauge's last reload of its rebuilt module, under the picture; rewritten only when it changes. */
function showReloads(reloads) {
  let list = $('reloads');
  if (!list) {
    list = element('ul', { id: 'reloads', className: 'reloads' });
    list.setAttribute('role', 'status');
    $('problem').before(list);
  }
  const lines = reloads.map((note) => note.error ? `${note.gauge} not reloaded at ${note.at}: ${note.error}`
                                                 : `${note.gauge} reloaded at ${note.at}`);
  if (list.dataset.lines === JSON.stringify(lines))
    return;
  const before = JSON.parse(list.dataset.lines || '[]');
  for (const line of lines.filter((line) => !before.includes(line)))
    logEvent('reload', sentence(line));
  list.dataset.lines = JSON.stringify(lines);
  list.replaceChildren(...lines.map((line, i) => element('li', {
    className: reloads[i].error ? 'error' : '', textContent: line,
  })));
  list.hidden = lines.length === 0;
}

function shown(number) {
  return Number.isFinite(Number(number)) ? String(Number(number)) : number;
}

/*
 * Shows a state, unless one newer than it from the same server is shown already (answers and
 * events may cross). A server started anew counts its changes from the start again: its first
 * state is taken whole.
 */
function show(state) {
  if (live.state && state.server === live.state.server && state.changes < live.state.changes)
    return;
  if (live.state && state.server !== live.state.server) {
    logEvent('reload', 'The server started anew: the page shows its panel from the start.');
    live.built = false;
  }
  if (!live.built)
    build(state);
  live.state = state;
  wantPicture();
  buildKeys(state);

  for (const gauge of state.gauges) {
    const row = $('gauges').querySelector(`tr[data-gauge="${CSS.escape(gauge.name)}"] td`);
    if (row)
      row.textContent = gauge.texts.join('  ');
  }
  for (const control of state.controls) {
    const input = $('var-' + control.name);
    const exact = $('var-' + control.name + '-value');
    if (!input)
      continue;
    if (control.kind === 'toggle') {
      input.checked = Number(control.value) > control.min;
      exact.textContent = (input.checked ? 'on (' : 'off (') + shown(control.value) + ')';
      continue;
    }
    if (!live.held.has(control.name) && Number.isFinite(Number(control.value)))
      input.value = control.value;
    /* A refused value stays in its field until the user changes it. */
    if (document.activeElement !== exact && !exact.hasAttribute('aria-invalid'))
      exact.value = shown(control.value);
  }
  if (state.clock.shown) {
    const time = $('clock-time');
    if (document.activeElement !== time && !time.hasAttribute('aria-invalid'))
      time.value = state.clock.time;
    const radio = $('speed-' + state.clock.speed);
    if (radio)
      radio.checked = true;
  }
  showFaults(state.faults || []);
  $('pause').setAttribute('aria-pressed', String(state.paused));
  const status = $('status');
  status.textContent = state.paused ? 'paused at tick ' + state.ticks : 'running, ' + state.tick_rate + ' ticks a second';
  status.classList.toggle('paused', state.paused);

  const recording = state.recording;
  $('record').textContent = 'Download the session (' + recording.lines + ' lines' + (recording.full ? ', full' : '') + ')';
  $('recording-state').textContent = recording.checks
    ? 'Recording every change and the texts the gauges show.'
    : 'Stopped: the changes are still kept, as a replay needs them, but their texts are not checked.';
  if (!live.offline) {
    $('record-start').disabled = recording.checks;
    $('record-stop').disabled = !recording.checks;
  }
  showReloads(state.reloads || []);
  document.body.dataset.changes = state.changes;
  document.body.dataset.picture = state.picture;
}

/* A gauge that faulted: its report above the picture and in its row, greyed, until it runs again. */
function showFaults(faults) {
  const said = faults.map((fault) => fault.report).join('\n');
  if (said && said !== $('fault-text').textContent)
    for (const fault of faults)
      logEvent('fault', fault.report);
  $('fault').hidden = faults.length === 0;
  $('fault-text').textContent = faults.map((fault) => fault.report).join('\n');
  for (const row of $('gauges').tBodies[0].rows) {
    const fault = faults.find((each) => each.gauge === row.dataset.gauge);
    row.classList.toggle('faulted', Boolean(fault));
    if (fault)
      row.cells[1].textContent = 'faulted: ' + fault.report;
  }
}

function setClock() {
  const field = $('clock-time');
  const time = field.value.trim();
  post('/clock', { time }, field).then((answer) => {
    if (answer)
      logEvent('change', 'The clock set to ' + time + '.');
  });
}

/*
 * Pause or run, from what was asked last while its answer is on its way: keys pressed faster than
 * the answers come toggle from each other, not each from the same state shown.
 */
function askPause(paused, request) {
  live.asked = paused;
  return request.then((answer) => {
    if (live.asked === paused)
      live.asked = null;
    return answer;
  });
}

function togglePause() {
  const paused = !(live.asked ?? (live.state && live.state.paused));
  askPause(paused, post('/pause', { paused })).then((answer) => {
    if (answer)
      logEvent('change', paused ? 'Paused.' : 'Running.');
  });
}

function stepOne() {
  askPause(true, post('/step', {})).then((answer) => {
    if (answer)
      logEvent('change', 'Stepped one tick, to tick ' + answer.ticks + '.');
  });
}

/* A long run comes back in parts, each a couple of seconds of ticks: the rest is asked for until it is done. */
async function runInParts(field, body, remaining) {
  const first = live.state ? live.state.ticks : 0;
  for (;;) {
    const answer = await post('/step', body, field);
    if (!answer || !answer.run || answer.run.done)
      return answer && { answer, ran: answer.ticks - first };
    if (remaining !== undefined) {
      remaining -= answer.run.ticks;
      body = { ticks: remaining };
    }
    $('status').textContent = 'running ticks, at tick ' + answer.ticks + '…';
  }
}

async function stepMany() {
  const field = $('step-count');
  const text = field.value.trim();
  const count = /^\d+$/.test(text) ? Number(text) : text;
  const made = await runInParts(field, { ticks: count }, typeof count === 'number' ? count : undefined);
  if (made)
    logEvent('change', 'Stepped ' + text + ' ticks, to tick ' + made.answer.ticks + '.');
}

async function runUntil() {
  const field = $('run-until');
  const text = field.value.trim();
  const made = await runInParts(field, { until: text });
  if (made)
    logEvent('change', 'Ran to ' + made.answer.clock.time + ', ' + made.ran + ' ticks, to tick ' + made.answer.ticks + '.');
}

function record(action, note) {
  post('/recording', note === undefined ? { action } : { action, note }).then((answer) => {
    if (!answer)
      return;
    const said = { start: 'Recording started: texts are checked.', stop: 'Recording stopped: texts are not checked.',
                   clear: 'The checks recorded so far cleared.', mark: 'Mark ' + answer.recording.marks + (note ? ': ' + note : '') + '.' };
    logEvent('change', said[action]);
  });
}

/* The file is named after the panel and the time it is saved, in the user's own time. */
function recordingName() {
  const now = new Date();
  const two = (n) => String(n).padStart(2, '0');
  const name = ((live.state && live.state.name) || 'panel').replace(/[^A-Za-z0-9._-]+/g, '_');
  return name + '-' + now.getFullYear() + '-' + two(now.getMonth() + 1) + '-' + two(now.getDate()) + '-' +
         two(now.getHours()) + two(now.getMinutes()) + two(now.getSeconds()) + '.panel';
}

/* The stream lost: the server asked until it answers, every half second, the controls off meanwhile. */
function lost() {
  if (live.events) {
    live.events.close();
    live.events = null;
  }
  if (live.retry !== null)
    return;
  const again = async () => {
    live.retry = null;
    if (document.hidden)
      return;
    try {
      const response = await fetch('/state', { cache: 'no-store' });
      if (!response.ok)
        throw new Error(String(response.status));
      const state = await response.json();
      setOffline(false);
      show(state);
      connect();
    } catch (error) {
      setOffline(true);
      live.retry = setTimeout(again, 500);
    }
  };
  live.retry = setTimeout(again, 100);
}

function connect() {
  if (live.events)
    return;
  live.events = new EventSource('/events');
  live.events.addEventListener('state', (event) => {
    setOffline(false);
    show(JSON.parse(event.data));
  });
  live.events.addEventListener('error', lost);
}

/* A page out of sight keeps no connection open: browsers allow only a few to one server. */
function followVisibility() {
  if (document.hidden) {
    if (live.events)
      live.events.close();
    live.events = null;
  } else {
    connect();
  }
}

/* Enter in a field does what the button beside it does. */
function onEnter(field, action) {
  field.addEventListener('keydown', (event) => {
    if (event.key === 'Enter')
      action();
  });
  field.addEventListener('input', () => fieldError(field, ''));
}

function start() {
  const img = $('panel');
  /* The picture is what the page is for: it goes before anything else the browser fetches. */
  img.fetchPriority = 'high';
  img.addEventListener('load', () => {
    img.dataset.version = String(live.requested.split('/')[1]);
    img.dataset.scale = String(live.scale);
  });
  img.addEventListener('error', () => {
    if (live.requested && !live.offline)
      problem('the picture could not be drawn at ' + live.scale + '×; a smaller zoom shows it');
  });
  img.addEventListener('click', (event) => {
    const point = panelPoint(event);
    if (point) {
      logEvent('click', 'Clicked the panel at ' + pointText(point.x) + ', ' + pointText(point.y) + '.');
      post('/click', point);
    }
  });
  const frame = $('frame');
  frame.addEventListener('mousemove', (event) => {
    const point = panelPoint(event);
    img.classList.toggle('hand', overHand(point));
    showPointer(point);
  });
  frame.addEventListener('mouseleave', () => {
    img.classList.remove('hand');
    showPointer(null);
  });
  $('zoom').addEventListener('change', () => {
    if (live.state)
      wantPicture();
  });
  $('boxes').addEventListener('change', () => {
    $('overlay').hidden = !$('boxes').checked;
  });
  new ResizeObserver(() => {
    if (live.state && $('zoom').value === 'fit')
      wantPicture();
  }).observe($('scroller'));

  $('pause').addEventListener('click', togglePause);
  $('step').addEventListener('click', stepOne);
  $('clock-set').addEventListener('click', setClock);
  $('fault-retry').addEventListener('click', () => post('/retry', {}));
  onEnter($('clock-time'), setClock);
  $('step-run').addEventListener('click', stepMany);
  onEnter($('step-count'), stepMany);
  $('run-go').addEventListener('click', runUntil);
  onEnter($('run-until'), runUntil);
  $('record-start').addEventListener('click', () => record('start'));
  $('record-stop').addEventListener('click', () => record('stop'));
  $('record-clear').addEventListener('click', () => record('clear'));
  const mark = () => {
    record('mark', $('mark-note').value.trim());
    $('mark-note').value = '';
  };
  $('record-mark').addEventListener('click', mark);
  onEnter($('mark-note'), mark);
  $('record').addEventListener('click', (event) => {
    if (live.offline) {
      event.preventDefault();
      return;
    }
    $('record').download = recordingName();
    logEvent('change', 'Saved the session as ' + $('record').download + '.');
  });

  document.addEventListener('keydown', (event) => {
    if (event.ctrlKey || event.metaKey || event.altKey || event.repeat || live.offline)
      return;
    const target = event.target;
    if (target instanceof HTMLInputElement && target.type === 'text')
      return;
    if (event.key === ' ') {
      /* A focused button, switch, list or link takes the space bar itself. */
      if (target instanceof HTMLButtonElement || target instanceof HTMLAnchorElement ||
          target instanceof HTMLSelectElement ||
          (target instanceof HTMLInputElement && (target.type === 'checkbox' || target.type === 'radio')))
        return;
      event.preventDefault();
      togglePause();
    } else if (event.key === '.') {
      event.preventDefault();
      stepOne();
    }
  });
  document.addEventListener('visibilitychange', followVisibility);
  followVisibility();
}

start();
