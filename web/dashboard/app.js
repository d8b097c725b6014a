// Kestrum's dashboard: the meters of the process that serves it, live from
// its events, and their history from its store. No other origin is asked.
'use strict';

const $ = (id) => document.getElementById(id);
const state = { meters: [], store: false, meter: null, source: null, hour: [], hourPlot: null,
                historyPlot: null, historyView: 'day', lastReceived: 0, telegrams: 0, listTimer: null };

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
// A member that later builds may add to the state, under a few spellings.
function extra(s, names) {
  for (const name of names) {
    let v = s;
    for (const part of name.split('.')) v = v && typeof v === 'object' ? v[part] : undefined;
    if (typeof v === 'number') return v;
  }
  return null;
}

function showState(s) {
  const r = readings(s);
  const imp = num(r, 'power_import'), exp = num(r, 'power_export');
  setText('t-import', watts(imp));
  setText('t-export', watts(exp));
  const tariff = num(r, 'tariff_indicator');
  setText('t-tariff', tariff === null ? '–' : (tariff === 1 ? '1 · low' : tariff === 2 ? '2 · normal' : String(tariff)));
  const gas = (s.mbus || []).find((m) => m.medium === 'gas' && typeof m.value === 'number');
  setText('t-gas', gas ? fmt(gas.value, 3, 'm³') : '–');

  const cost = extra(s, ['cost_today', 'costs.today', 'tariff.cost_today']);
  const price = extra(s, ['price_now', 'costs.price_now', 'tariff.price_now']);
  $('tile-cost').hidden = cost === null;
  $('tile-price').hidden = price === null;
  if (cost !== null) setText('t-cost', fmt(cost, 2, '€'));
  if (price !== null) setText('t-price', fmt(price, 4, '€/kWh'));

  const demand = num(r, 'demand_import_current'), peak = num(r, 'demand_import_month_max');
  $('tile-demand').hidden = demand === null;
  if (demand !== null) {
    setText('t-demand', fmt(demand, 3, 'kW') + ' / ' + fmt(peak, 3, 'kW'));
    const share = peak ? Math.min(1, demand / peak) : 0;
    const bar = $('t-demandbar');
    bar.style.width = (share * 100).toFixed(1) + '%';
    bar.classList.toggle('high', share > 0.9);
    setText('t-headroom', peak === null ? '' : 'headroom ' + fmt(Math.max(0, peak - demand), 3, 'kW'));
  }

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
  setText('received', 'Meter ' + (s.meter || '') + ' · telegram ' + (s.time || '–') + ' · received ' + (s.received || '–'));
  return { imp, exp };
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
    scales: { x: { time: true }, y: { range: (u, min, max) => [0, Math.max(100, max * 1.1)] } },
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

// History from the store: a month by days, a year by months; a day shows
// the month's days around it. The server ends it today in the meter's zone
// and begins the days on the first of that month, the months on the first
// of January, so that a browser in another zone (or in UTC just before the
// meter's midnight) asks for no day the meter has not had.
function isoDate(d) { return d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-' + String(d.getDate()).padStart(2, '0'); }
async function loadHistory() {
  const today = new Date();
  let period, from = '';
  if (state.historyView === 'year') { period = 'year'; from = '&from=' + isoDate(new Date(today.getFullYear() - 4, 0, 1)); }
  else if (state.historyView === 'month') period = 'month';
  else period = 'day';
  for (const b of document.querySelectorAll('.tabs button')) b.classList.toggle('on', b.dataset.view === state.historyView);
  const query = '/api/report?meter=' + encodeURIComponent(state.meter) + '&period=' + period + from;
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

function closeStream() { if (state.source) { state.source.close(); state.source = null; } }

async function openMeter(name) {
  closeStream();
  state.meter = name;
  $('fleet').hidden = true;
  $('meter').hidden = false;
  setText('title', name);
  setStatus('wait', 'connecting…');
  try { state.hour = (await getJson('/api/meters/' + encodeURIComponent(name) + '/hour')).points; } catch (e) { state.hour = []; }
  makeHourPlot();
  $('history').hidden = !state.store;
  if (state.store) loadHistory().catch((e) => setText('historynote', String(e)));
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
    row.insertCell().textContent = m.last_telegram ? m.last_telegram.replace('T', ' ') : 'none yet';
    const faults = row.insertCell();
    const parts = [];
    if (m.checksum_failures) parts.push(m.checksum_failures + ' bad checksum');
    if (m.decryption_failures) parts.push(m.decryption_failures + ' not decrypted');
    if (m.reconnects) parts.push(m.reconnects + ' reconnects');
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
});
for (const b of document.querySelectorAll('.tabs button')) {
  b.addEventListener('click', () => { state.historyView = b.dataset.view; loadHistory().catch((e) => setText('historynote', String(e))); });
}
// The fleet's list follows its meters; a meter's page tells when its
// telegrams stop.
setInterval(async () => {
  if (state.meter === null && !$('fleet').hidden) { await refreshMeters(); showFleet(); }
  if (state.meter !== null && state.lastReceived && Date.now() - state.lastReceived > 30000) setStatus('stale', 'no telegram for ' + Math.round((Date.now() - state.lastReceived) / 1000) + ' s');
}, 5000);
route();
