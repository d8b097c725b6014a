// Kestrum's dashboard: the meters of the process that serves it, live from
// its events, and their history from its store. No other origin is asked.
'use strict';

const $ = (id) => document.getElementById(id);
const state = { meters: [], store: false, meter: null, source: null, hour: [], hourPlot: null,
                historyPlot: null, historyView: 'day', quarterPlot: null, quarterDay: null, quarterShown: false,
                quarterTicks: 0, lastReceived: 0,
                telegrams: 0, listTimer: null };

function fmt(value, digits, unit) {
  if (value === null || value === undefined || Number.isNaN(value)) return '–';
  return value.toLocaleString(undefined, { minimumFractionDigits: digits, maximumFractionDigits: digits }) + (unit ? '\u202f' + unit : '');
}
function watts(kw) {
  if (kw === null || kw === undefined) return '–';
  return Math.abs(kw) < 10 ? fmt(kw * 1000, 0, 'W') : fmt(kw, 2, 'kW');
}
function setText(id, text) { const e = $(id); if (e.textContent !== text) e.textContent = text; }
function setStatus(kind, text) { const e = $('status'); e.dataset.state = kind; e.textContent = text; }

async function getJson(path) {
  const response = await fetch(path, { cache: 'no-store' });
  if (!response.ok) throw new Error(path + ': ' + response.status);
  return response.json();
}

// The readings of a state by name ("power_import"), first of each name.
function readings(s) {
  const byName = {};
  for (const reading of Object.values(s.readings || {})) {
    if (reading.name && !(reading.name in byName)) byName[reading.name] = reading;
  }
  return byName;
}
function num(r, name) {
  const reading = r[name];
  if (!reading) return null;
  const v = Array.isArray(reading.value) ? reading.value[0] : reading.value;
  return typeof v === 'number' ? v : null;
}
// A number the state carries at its top level (the live figures of a
// meter read with a tariff); null when it has none.
function field(s, name) { return typeof s[name] === 'number' ? s[name] : null; }

function showState(s) {
  const r = readings(s);
  const imp = num(r, 'power_import'), exp = num(r, 'power_export');
  setText('t-import', watts(imp));
  setText('t-export', watts(exp));
  const tariff = num(r, 'tariff_indicator');
  setText('t-tariff', tariff === null ? '–' : (tariff === 1 ? '1 · low' : tariff === 2 ? '2 · normal' : String(tariff)));
  const gas = (s.mbus || []).find((m) => m.medium === 'gas' && typeof m.value === 'number');
  setText('t-gas', gas ? fmt(gas.value, 3, 'm³') : '–');

  const cost = field(s, 'cost_today'), price = field(s, 'price_now');
  $('tile-cost').hidden = cost === null;
  $('tile-price').hidden = price === null;
  if (cost !== null) setText('t-cost', fmt(cost, 2, '€'));
  if (price !== null) setText('t-price', fmt(price, 4));

  // The quarter hour's demand against the month's peak: the live figures
  // with a tariff, else what a Belgian meter sends itself.
  let demand = field(s, 'quarter_demand_kw'), peak = field(s, 'month_peak_kw');
  const projected = field(s, 'quarter_projected_kw'), headroom = field(s, 'peak_headroom_kw');
  if (demand === null) { demand = num(r, 'demand_import_current'); peak = num(r, 'demand_import_month_max'); }
  const warning = s.peak_warning === true;
  $('tile-demand').hidden = demand === null;
  if (demand !== null) {
    setText('t-demand', fmt(demand, 3, 'kW') + ' / ' + fmt(peak, 3, 'kW'));
    const ahead = projected !== null ? projected : demand;
    const share = peak ? Math.min(1, ahead / peak) : 0;
    const bar = $('t-demandbar');
    bar.style.width = (share * 100).toFixed(1) + '%';
    bar.classList.toggle('high', warning || share > 0.9);
    const room = headroom !== null ? headroom : peak === null ? null : Math.max(0, peak - demand);
    const parts = [];
    if (projected !== null) parts.push('heading for ' + fmt(projected, 3, 'kW'));
    if (room !== null) parts.push('headroom ' + fmt(room, 3, 'kW'));
    setText('t-headroom', parts.join(' · '));
  }
  $('tile-demand').classList.toggle('warn', warning);
  $('t-warning').hidden = !warning;

  const body = $('phases').tBodies[0];
  const rows = [];
  for (const phase of ['l1', 'l2', 'l3']) {
    const v = num(r, 'voltage_' + phase), a = num(r, 'current_' + phase);
    const pi = num(r, 'power_import_' + phase), pe = num(r, 'power_export_' + phase);
    if (v === null && a === null && pi === null && pe === null) continue;
    rows.push([phase.toUpperCase(), fmt(v, 1, 'V'), fmt(a, a !== null && a % 1 ? 2 : 0, 'A'), watts(pi), watts(pe)]);
  }
  $('phases').hidden = rows.length === 0;
  while (body.rows.length > rows.length) body.deleteRow(-1);
  rows.forEach((cells, i) => {
    const row = body.rows[i] || body.insertRow();
    cells.forEach((text, c) => {
      const cell = row.cells[c] || row.insertCell();
      if (c > 0) cell.className = 'num';
      if (cell.textContent !== text) cell.textContent = text;
    });
  });
  setText('received', 'Meter ' + (s.meter || '') + ' · telegram ' + (s.time || '–') + ' · received ' + (s.received ? localTime(s.received) : '–'));
  return { imp, exp };
}

// A time the server gives in UTC, as the browser's clock and language show it.
function localTime(text) {
  const when = new Date(text);
  return isNaN(when.getTime()) ? text : when.toLocaleString(undefined, { dateStyle: 'short', timeStyle: 'medium' });
}

// The last hour: 10-second slots from the server, then every telegram.
function hourData() {
  const xs = [], imp = [], exp = [];
  for (const p of state.hour) { xs.push(p[0]); imp.push(p[1] * 1000); exp.push(p[2] * 1000); }
  return [xs, imp, exp];
}
function chartWidth(id) { return Math.max(280, $(id).clientWidth - 16); }
function makeHourPlot() {
  if (state.hourPlot) state.hourPlot.destroy();
  const opts = {
    width: chartWidth('hourchart'), height: 240,
    // The whole hour up to the newest point, so that a page just opened
    // shows minutes along its axis rather than fractions of a second.
    scales: { x: { time: true, range: (u, min, max) => { const end = max == null ? Date.now() / 1000 : max; return [end - 3600, end]; } },
              y: { range: (u, min, max) => [0, Math.max(100, max * 1.1)] } },
    axes: [{ stroke: '#888', grid: { stroke: 'rgba(128,128,128,.15)' } },
           { stroke: '#888', grid: { stroke: 'rgba(128,128,128,.15)' }, size: 60, values: (u, vals) => vals.map((v) => v + ' W') }],
    series: [{ label: 'Time' },
             { label: 'Import', stroke: '#c0392b', fill: 'rgba(192,57,43,.12)', width: 1.5, value: (u, v) => v === null ? '–' : Math.round(v) + ' W' },
             { label: 'Export', stroke: '#1d8348', fill: 'rgba(29,131,72,.12)', width: 1.5, value: (u, v) => v === null ? '–' : Math.round(v) + ' W' }],
  };
  state.hourPlot = new uPlot(opts, hourData(), $('hourchart'));
}
function addHourPoint(imp, exp) {
  const now = Date.now() / 1000;
  state.hour.push([now, imp || 0, exp || 0]);
  while (state.hour.length && state.hour[0][0] < now - 3600) state.hour.shift();
  if (state.hourPlot) state.hourPlot.setData(hourData());
}

// History from the store: this month by days, this year by months, the
// years since the first reading; the server counts them in the meter's
// zone up to its today, whatever the browser's clock says.
async function loadHistory() {
  const period = state.historyView;
  for (const b of document.querySelectorAll('.tabs button')) b.classList.toggle('on', b.dataset.view === state.historyView);
  const query = '/api/report?meter=' + encodeURIComponent(state.meter) + '&period=' + period;
  const response = await fetch(query, { cache: 'no-store' });
  const text = await response.text();
  const rows = response.ok ? text.split('\n').filter((l) => l.trim()).map((l) => JSON.parse(l)) : [];
  setText('historynote', response.ok ? '' : text.trim());
  const xs = [], imp = [], exp = [], labels = [];
  // Days by their number, months by theirs, years whole; the legend names the period in full.
  const short = (p) => period === 'day' ? p.slice(8) : period === 'month' ? p.slice(5) : p;
  rows.forEach((row, i) => { xs.push(i); labels.push(row.period); imp.push(row.import_total); exp.push(row.export_total); });
  if (state.historyPlot) state.historyPlot.destroy();
  const opts = {
    width: chartWidth('historychart'), height: 240,
    scales: { x: { time: false, range: (u, min, max) => [min - 0.5, max + 0.5] }, y: { range: (u, min, max) => [0, Math.max(1, max * 1.1)] } },
    axes: [{ stroke: '#888', grid: { show: false }, incrs: [1, 2, 5, 10], values: (u, vals) => vals.map((v) => labels[v] ? short(labels[v]) : '') },
           { stroke: '#888', grid: { stroke: 'rgba(128,128,128,.15)' }, size: 75, values: (u, vals) => vals.map((v) => v + ' kWh') }],
    series: [{ label: period, value: (u, v) => labels[v] || '–' },
             { label: 'Import', stroke: '#c0392b', fill: 'rgba(192,57,43,.5)', paths: uPlot.paths.bars({ size: [0.4, 30], align: -1 }), points: { show: false }, value: (u, v) => v === null ? '–' : v.toFixed(3) + ' kWh' },
             { label: 'Export', stroke: '#1d8348', fill: 'rgba(29,131,72,.5)', paths: uPlot.paths.bars({ size: [0.4, 30], align: 1 }), points: { show: false }, value: (u, v) => v === null ? '–' : v.toFixed(3) + ' kWh' }],
  };
  state.historyPlot = new uPlot(opts, [xs, imp, exp], $('historychart'));
}

// A day by quarter hours from the store, in the meter's time: bars of the
// energy imported and exported, and the demand; the day's 92, 96 or 100
// quarter hours as the server lists them.
function shiftDay(iso, days) {
  const d = new Date(iso + 'T12:00:00Z');
  d.setUTCDate(d.getUTCDate() + days);
  return d.toISOString().slice(0, 10);
}
async function loadQuarters() {
  let query = '/api/report?meter=' + encodeURIComponent(state.meter) + '&period=quarters';
  if (state.quarterDay) query += '&from=' + state.quarterDay;
  const response = await fetch(query, { cache: 'no-store' });
  const text = await response.text();
  const rows = response.ok ? text.split('\n').filter((l) => l.trim()).map((l) => JSON.parse(l)) : [];
  if (rows.length) state.quarterDay = rows[0].start.slice(0, 10);
  state.quarterShown = rows.length > 0;
  setText('quarterday', state.quarterDay || 'today');
  setText('quarternote', response.ok ? '' : text.trim());
  const xs = [], imp = [], exp = [], demand = [], starts = [];
  rows.forEach((row, i) => { xs.push(i); starts.push(row.start); imp.push(row.import_total); exp.push(row.export_total); demand.push(row.demand); });
  // The meter's local time of a quarter hour, "02:45 +01:00" on a day the clocks change.
  const changes = starts.length && starts[0].slice(19) !== starts[starts.length - 1].slice(19);
  const local = (i) => starts[i] ? starts[i].slice(11, 16) + (changes ? ' ' + starts[i].slice(19) : '') : '–';
  const kwh = (u, v) => v === null || v === undefined ? '–' : v.toFixed(3) + ' kWh';
  if (state.quarterPlot) state.quarterPlot.destroy();
  const width = chartWidth('quarterchart');
  // An hour label each so many hours that the labels (some 40 pixels each)
  // fit between the two value axes (145 pixels): every 3 hours on a
  // desktop, every 6 on a phone.
  const every = [3, 6, 12].find((hours) => (24 / hours) * 40 <= width - 145) || 12;
  const opts = {
    width, height: 240,
    scales: { x: { time: false, range: (u, min, max) => [min - 0.5, max + 0.5] },
              y: { range: (u, min, max) => [0, Math.max(0.05, max * 1.1)] },
              kw: { range: (u, min, max) => [0, Math.max(0.2, max * 1.1)] } },
    axes: [{ stroke: '#888', grid: { show: false },
             splits: () => xs.filter((i) => starts[i].slice(14, 16) === '00' && Number(starts[i].slice(11, 13)) % every === 0),
             values: (u, vals) => vals.map((v) => starts[v] ? starts[v].slice(11, 16) : '') },
           { stroke: '#888', grid: { stroke: 'rgba(128,128,128,.15)' }, size: 75, values: (u, vals) => vals.map((v) => v + ' kWh') },
           { scale: 'kw', side: 1, stroke: '#888', grid: { show: false }, size: 70, values: (u, vals) => vals.map((v) => v + ' kW') }],
    series: [{ label: state.quarterDay || 'Quarter hour', value: (u, v) => local(v) },
             { label: 'Import', stroke: '#c0392b', fill: 'rgba(192,57,43,.5)', paths: uPlot.paths.bars({ size: [0.45, 12], align: -1 }), points: { show: false }, value: (u, v) => kwh(u, v) },
             { label: 'Export', stroke: '#1d8348', fill: 'rgba(29,131,72,.5)', paths: uPlot.paths.bars({ size: [0.45, 12], align: 1 }), points: { show: false }, value: (u, v) => kwh(u, v) },
             { label: 'Demand', scale: 'kw', stroke: '#6c5ce7', width: 1.5, paths: uPlot.paths.stepped({ align: 1 }), points: { show: false }, value: (u, v) => v === null || v === undefined ? '–' : v.toFixed(3) + ' kW' }],
  };
  state.quarterPlot = new uPlot(opts, [xs, imp, exp, demand], $('quarterchart'));
}

function closeStream() { if (state.source) { state.source.close(); state.source = null; } }

async function openMeter(name) {
  closeStream();
  state.meter = name;
  $('fleet').hidden = true;
  $('meter').hidden = false;
  setText('title', name);
  setStatus('wait', 'connecting…');
  showLink();
  try { state.hour = (await getJson('/api/meters/' + encodeURIComponent(name) + '/hour')).points; } catch (e) { state.hour = []; }
  makeHourPlot();
  $('history').hidden = !state.store;
  $('quarters').hidden = !state.store;
  state.quarterDay = null;
  if (state.store) {
    loadQuarters().catch((e) => setText('quarternote', String(e)));
    loadHistory().catch((e) => setText('historynote', String(e)));
  }
  const source = new EventSource('/api/meters/' + encodeURIComponent(name) + '/events');
  state.source = source;
  source.onmessage = (event) => {
    const s = JSON.parse(event.data);
    const { imp, exp } = showState(s);
    state.lastReceived = Date.now();
    state.telegrams++;
    if (state.telegrams > 1) addHourPoint(imp, exp);
    setStatus('live', 'live');
  };
  source.onerror = () => setStatus('offline', 'reconnecting…');
}

// What the link's counters tell of a meter (the diagnostics), the faults only.
function faultParts(m) {
  const parts = [];
  if (m.checksum_failures) parts.push(m.checksum_failures + ' bad checksum');
  if (m.decryption_failures) parts.push(m.decryption_failures + ' not decrypted');
  if (m.telegrams_dropped) parts.push(m.telegrams_dropped + ' dropped unfinished');
  if (m.reconnects) parts.push(m.reconnects + ' reconnects');
  if (m.store_dropped) parts.push(m.store_dropped + ' not stored');
  if (m.store_future) parts.push(m.store_future + ' ahead of their time, not stored');
  return parts;
}
// A meter's page tells its counters under its readings.
function showLink() {
  const m = state.meters.find((each) => each.name === state.meter);
  if (!m) return;
  const parts = faultParts(m);
  setText('linknote', m.telegrams + ' telegrams' + (parts.length ? ' · ' + parts.join(' · ') : ''));
  $('linknote').classList.toggle('fault', parts.length > 0);
}

function showFleet() {
  closeStream();
  state.meter = null;
  $('meter').hidden = true;
  $('fleet').hidden = false;
  setText('title', 'all meters');
  const body = $('meters').tBodies[0];
  body.textContent = '';
  let online = 0;
  for (const m of state.meters) {
    if (m.status === 'online') online++;
    const row = body.insertRow();
    const name = row.insertCell();
    const link = document.createElement('a');
    link.href = '#meter=' + encodeURIComponent(m.name);
    link.textContent = m.name;
    name.appendChild(link);
    const status = row.insertCell();
    const dot = document.createElement('span');
    dot.className = 'dot' + (m.status === 'online' ? ' online' : '');
    status.append(dot, m.status);
    const i = row.insertCell(); i.className = 'num'; i.textContent = watts(m.power_import_kw);
    const e = row.insertCell(); e.className = 'num'; e.textContent = watts(m.power_export_kw);
    row.insertCell().textContent = m.last_telegram ? localTime(m.last_telegram) : 'none yet';
    const faults = row.insertCell();
    const parts = faultParts(m);
    if (m.last_error) parts.push(m.last_error);
    faults.className = parts.length ? 'fault' : '';
    faults.textContent = parts.join(' · ');
    row.addEventListener('click', (ev) => { if (ev.target.tagName !== 'A') location.hash = 'meter=' + encodeURIComponent(m.name); });
  }
  setText('fleetsummary', online + ' of ' + state.meters.length + ' meters online');
  setStatus(online ? 'live' : 'offline', online + '/' + state.meters.length + ' online');
}

async function refreshMeters() {
  try {
    const list = await getJson('/api/meters');
    state.meters = list.meters;
    state.store = list.store;
  } catch (e) {
    setStatus('offline', 'server unreachable');
  }
}

async function route() {
  await refreshMeters();
  const match = /^#meter=(.+)$/.exec(location.hash);
  if (match) return openMeter(decodeURIComponent(match[1]));
  if (state.meters.length === 1) return openMeter(state.meters[0].name);
  if (state.meters.length === 0) {
    setStatus('wait', 'waiting for a telegram…');
    setTimeout(route, 2000);
    return;
  }
  showFleet();
}

window.addEventListener('hashchange', route);
window.addEventListener('resize', () => {
  if (state.hourPlot) state.hourPlot.setSize({ width: chartWidth('hourchart'), height: 240 });
  if (state.historyPlot) state.historyPlot.setSize({ width: chartWidth('historychart'), height: 240 });
  if (state.quarterPlot) state.quarterPlot.setSize({ width: chartWidth('quarterchart'), height: 240 });
});
for (const b of document.querySelectorAll('.days button')) {
  b.addEventListener('click', () => {
    if (state.quarterDay) state.quarterDay = shiftDay(state.quarterDay, Number(b.dataset.step));
    loadQuarters().catch((e) => setText('quarternote', String(e)));
  });
}
for (const b of document.querySelectorAll('.tabs button')) {
  b.addEventListener('click', () => { state.historyView = b.dataset.view; loadHistory().catch((e) => setText('historynote', String(e))); });
}
// The fleet's list follows its meters; a meter's page tells when its
// telegrams stop.
setInterval(async () => {
  if (state.meter === null && !$('fleet').hidden) { await refreshMeters(); showFleet(); }
  else if (state.meter !== null) { await refreshMeters(); showLink(); }
  // A day's quarter hours grow as the meter's quarter hours end: once a minute.
  if (state.meter !== null && state.store && state.quarterShown && ++state.quarterTicks % 12 === 0) loadQuarters().catch(() => {});
  if (state.meter !== null && state.lastReceived && Date.now() - state.lastReceived > 30000) setStatus('stale', 'no telegram for ' + Math.round((Date.now() - state.lastReceived) / 1000) + ' s');
}, 5000);
route();
