/*
 * The live panel page. The server pushes its state as an event whenever something the page shows
 * changes; a new picture is fetched only when the state names a new picture version. Every change
 * the user makes is one POST of a small JSON object, and the state in its answer is shown at once.
 */
'use strict';

const live = {
  state: null,          // the latest state shown
  built: false,         // the gauge rows and controls made from the first state
  requested: -1,        // the picture version asked for
  events: null,         // the EventSource while the page is visible
  held: new Set(),      // sliders the pointer holds: the server's value does not move them
  senders: new Map(),   // per variable: one POST in flight, the newest value waiting
};

function $(id) {
  return document.getElementById(id);
}

function problem(message) {
  const line = $('problem');
  line.textContent = message;
  line.hidden = !message;
}

async function post(path, body) {
  let response;
  try {
    response = await fetch(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
  } catch (error) {
    problem('The server cannot be reached: ' + error.message);
    return null;
  }
  const answer = await response.json().catch(() => ({}));
  if (!response.ok) {
    problem(answer.error || 'The server answered ' + response.status + '.');
    return null;
  }
  problem('');
  show(answer);
  return answer;
}

/* Sends the newest value of a variable, one request at a time, so a fast drag cannot queue up. */
function sendVariable(name, value) {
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
      await post('/set', { name, value: sent });
    }
    sender.busy = false;
  })();
}

function wantPicture(version) {
  if (version === live.requested)
    return;
  live.requested = version;
  $('panel').src = '/panel.png?v=' + version;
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

function overHand(point) {
  if (!point || !live.state)
    return false;
  return live.state.cursors.some((c) => c.cursor === 'hand' && point.x >= c.x && point.x < c.x + c.width &&
                                        point.y >= c.y && point.y < c.y + c.height);
}

function element(tag, properties, children) {
  const made = Object.assign(document.createElement(tag), properties || {});
  for (const child of children || [])
    made.append(child);
  return made;
}

/* A control's label: the server's, with the variable's unit under it where it has one. */
function label(control, id) {
  const made = element('label', { htmlFor: id, textContent: control.label });
  if (control.unit)
    made.append(element('span', { className: 'unit', textContent: control.unit }));
  return made;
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
  exact.setAttribute('aria-label', control.label + ', exact value');
  slider.addEventListener('pointerdown', () => live.held.add(control.name));
  const release = () => live.held.delete(control.name);
  slider.addEventListener('pointerup', release);
  slider.addEventListener('pointercancel', release);
  slider.addEventListener('input', () => {
    exact.value = slider.value;
    exact.removeAttribute('aria-invalid');
    sendVariable(control.name, Number(slider.value));
  });
  exact.addEventListener('change', async () => {
    const text = exact.value.trim();
    const answer = await post('/set', { name: control.name, value: text });
    if (answer)
      exact.removeAttribute('aria-invalid');
    else
      exact.setAttribute('aria-invalid', 'true');
  });
  return element('div', { className: 'variable' }, [label(control, id), slider, exact]);
}

function buildToggle(control) {
  const id = 'var-' + control.name;
  const box = element('input', { type: 'checkbox', id });
  box.setAttribute('role', 'switch');
  box.addEventListener('change', () => sendVariable(control.name, box.checked ? control.max : control.min));
  const value = element('span', { id: id + '-value', className: 'help' });
  return element('div', { className: 'variable' }, [
    label(control, id), element('span', { className: 'switch' }, [box]), value,
  ]);
}

function build(state) {
  /* The picture keeps its place and size from the start, loaded or not. */
  $('panel').width = state.map.width;
  $('panel').height = state.map.height;
  const rows = $('gauges').tBodies[0];
  for (const gauge of state.gauges) {
    rows.append(element('tr', {}, [
      element('th', { scope: 'row', textContent: gauge.name }),
      element('td', { className: 'texts' }),
    ]));
    rows.lastChild.dataset.gauge = gauge.name;
  }
  const variables = $('variables');
  for (const control of state.controls)
    variables.append(control.kind === 'slider' ? buildSlider(control) : buildToggle(control));
  $('no-controls').hidden = state.controls.length > 0 || state.clock.shown;

  $('clock').hidden = !state.clock.shown;
  const speeds = $('clock-speeds');
  for (const speed of state.clock.speeds) {
    const radio = element('input', { type: 'radio', name: 'clock-speed', value: String(speed), id: 'speed-' + speed });
    radio.addEventListener('change', () => post('/clock', { speed }));
    speeds.append(element('label', { className: 'speed', htmlFor: radio.id }, [
      radio, speed === 0 ? 'stands still' : speed + '× real time',
    ]));
  }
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
  list.dataset.lines = JSON.stringify(lines);
  list.replaceChildren(...lines.map((line, i) => element('li', {
    className: reloads[i].error ? 'error' : '', textContent: line,
  })));
  list.hidden = lines.length === 0;
}

function shown(number) {
  return Number.isFinite(Number(number)) ? String(Number(number)) : number;
}

/* Shows a state, unless one newer than it is shown already (answers and events may cross). */
function show(state) {
  if (live.state && state.changes < live.state.changes)
    return;
  if (!live.built)
    build(state);
  live.state = state;
  wantPicture(state.picture);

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
    if (document.activeElement !== exact)
      exact.value = shown(control.value);
  }
  if (state.clock.shown) {
    if (document.activeElement !== $('clock-time'))
      $('clock-time').value = state.clock.time;
    const radio = $('speed-' + state.clock.speed);
    if (radio)
      radio.checked = true;
  }
  showFaults(state.faults || []);
  /* A panel started again without a faulted gauge may be drawn smaller. */
  $('panel').width = state.map.width;
  $('panel').height = state.map.height;
  $('pause').textContent = state.paused ? 'Run' : 'Pause';
  $('pause').setAttribute('aria-pressed', String(state.paused));
  $('step').disabled = false;
  const status = $('status');
  status.textContent = state.paused ? 'paused at tick ' + state.ticks : 'running, ' + state.tick_rate + ' ticks a second';
  status.classList.toggle('paused', state.paused);
  $('record').textContent = 'Download the session (' + state.recording.lines + ' lines' +
                            (state.recording.full ? ', full' : '') + ')';
  showReloads(state.reloads || []);
  document.body.dataset.changes = state.changes;
  document.body.dataset.picture = state.picture;
}

/* A gauge that faulted: its report above the picture and in its row, greyed, until it runs again. */
function showFaults(faults) {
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
  post('/clock', { time: field.value.trim() }).then((answer) => {
    if (answer)
      field.removeAttribute('aria-invalid');
    else
      field.setAttribute('aria-invalid', 'true');
  });
}

function togglePause() {
  post('/pause', { paused: !(live.state && live.state.paused) });
}

function connect() {
  if (live.events)
    return;
  live.events = new EventSource('/events');
  live.events.addEventListener('state', (event) => show(JSON.parse(event.data)));
  live.events.addEventListener('error', () => {
    $('status').textContent = 'reconnecting…';
  });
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

function start() {
  const img = $('panel');
  /* The picture is what the page is for: it goes before anything else the browser fetches. */
  img.fetchPriority = 'high';
  img.addEventListener('load', () => {
    img.dataset.version = String(live.requested);
  });
  img.addEventListener('click', (event) => {
    const point = panelPoint(event);
    if (point)
      post('/click', point);
  });
  img.addEventListener('mousemove', (event) => img.classList.toggle('hand', overHand(panelPoint(event))));
  img.addEventListener('mouseleave', () => img.classList.remove('hand'));

  $('pause').addEventListener('click', togglePause);
  $('step').addEventListener('click', () => post('/step', {}));
  $('clock-set').addEventListener('click', setClock);
  $('fault-retry').addEventListener('click', () => post('/retry', {}));
  $('clock-time').addEventListener('keydown', (event) => {
    if (event.key === 'Enter')
      setClock();
  });

  document.addEventListener('keydown', (event) => {
    if (event.ctrlKey || event.metaKey || event.altKey || event.repeat)
      return;
    const target = event.target;
    if (target instanceof HTMLInputElement && target.type === 'text')
      return;
    if (event.key === ' ') {
      /* A focused button, switch or link takes the space bar itself. */
      if (target instanceof HTMLButtonElement || target instanceof HTMLAnchorElement ||
          (target instanceof HTMLInputElement && (target.type === 'checkbox' || target.type === 'radio')))
        return;
      event.preventDefault();
      togglePause();
    } else if (event.key === '.') {
      event.preventDefault();
      post('/step', {});
    }
  });
  document.addEventListener('visibilitychange', followVisibility);
  followVisibility();
}

start();
