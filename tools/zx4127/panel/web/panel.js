// The ZX4127 soft front panel: settings through the panel's API, readings from its event stream.
// Charts are drawn on a timer from a buffer, so a fast stream never makes the page fall behind.
'use strict';

(function () {
  const token = document.querySelector('meta[name="zx-token"]').content;
  const TREND_POINTS = 1000;      // newest readings on the trend chart
  const HISTOGRAM_READINGS = 20000;
  const HISTOGRAM_BINS = 30;
  const DRAW_MS = 200;
  const STATUS_MS = 2000;
  const FIELDS = ['function', 'range', 'resolution', 'trigger_source', 'trigger_delay', 'trigger_count', 'sample_count'];

  const $ = (id) => document.getElementById(id);
  const panel = {
    functions: [], settings: {}, record: null, readings: [], total: 0, lastSeq: 0, latest: null, dirty: false,
    state: { running: false, message: '', stats: { count: 0 }, connected: true }, stateAt: 0, trend: null, histogram: null,
  };
  window.zxPanel = panel;  // for people and tests poking at the page

  async function api(method, path, params) {
    const options = { method, headers: { 'X-Panel-Token': token } };
    if (params) options.body = new URLSearchParams(params);
    const response = await fetch(path, options);
    let body = {};
    try { body = await response.json(); } catch (e) { body = { error: 'no answer from the panel' }; }
    return { ok: response.ok, status: response.status, body };
  }

  function currentFunction() {
    return panel.functions.find((f) => f.name === panel.settings.function) ||
      { name: panel.settings.function, label: 'function ' + panel.settings.function, unit: '', ranges: [] };
  }

  const PREFIXES = { '-12': 'p', '-9': 'n', '-6': '\u00b5', '-3': 'm', '0': '', '3': 'k', '6': 'M', '9': 'G' };

  const isReading = (v) => v !== null && v !== undefined && isFinite(v) && Math.abs(v) < 9.9e37;

  // The size the prefix is chosen for: the largest reading of the run, so that the prefix does
  // not flip between mV and V while a reading near 1 V jitters.
  function scaleBasis() {
    const stats = panel.state.stats || {};
    if (stats.count > 0 && isReading(stats.min) && isReading(stats.max)) return Math.max(Math.abs(stats.min), Math.abs(stats.max));
    return null;
  }

  // "1.23456 k" + unit: significant digits with an SI prefix (none for degrees).
  function formatValue(value, unit, digits, basis) {
    if (!isReading(value)) return ['OVERLOAD', unit];
    let exponent = 0;
    const size = Math.abs(basis || value);
    if (size !== 0 && unit !== '\u00b0C') {
      exponent = Math.floor(Math.log10(size) / 3) * 3;
      exponent = Math.max(-12, Math.min(9, exponent));
    }
    const scaled = value / Math.pow(10, exponent);
    return [scaled.toPrecision(digits || 6), PREFIXES[String(exponent)] + unit];
  }

  function formatRange(range, unit) {
    const [number, scaledUnit] = formatValue(range, unit, 3);
    return String(parseFloat(number)) + ' ' + scaledUnit;
  }

  function showSettings(settings) {
    if (!settings || settings.error) return;
    panel.settings = settings;
    const fn = currentFunction();
    $('function').value = settings.function;
    $('range').value = settings.range === 'auto' ? 'auto' : String(settings.range);
    $('range').disabled = fn.ranges.length === 0;
    $('ranges').replaceChildren(...['auto'].concat(fn.ranges).map((r) => {
      const option = document.createElement('option');
      option.value = String(r);
      if (r !== 'auto') option.label = formatRange(r, fn.unit);
      return option;
    }));
    $('resolution').value = String(settings.resolution);
    $('trigger_source').value = settings.trigger_source;
    $('trigger_delay').value = String(settings.trigger_delay);
    $('trigger_count').value = String(settings.trigger_count);
    $('sample_count').value = String(settings.sample_count);
    $('function-label').textContent = fn.label;
    $('unit').textContent = fn.unit;
    panel.dirty = true;
  }

  function clearMessages() {
    for (const field of FIELDS) $('msg-' + field).textContent = '';
    $('msg-general').textContent = '';
  }

  async function change(field) {
    const params = { [field]: $(field).value };
    // A new function starts on auto-range: the old range belongs to another unit.
    if (field === 'function') params.range = 'auto';
    clearMessages();
    const answer = await api('POST', 'api/settings', params);
    showSettings(answer.body.settings);
    if (!answer.ok) {
      const error = answer.body.error || {};
      const text = typeof error === 'string' ? error : error.text;
      const target = $('msg-' + (error.field || '')) || $('msg-general');
      target.textContent = text || ('refused (HTTP ' + answer.status + ')');
    }
    readStatus();
  }

  // The run's state in words. While a reading waits for the instrument the time counts up
  // between events, from the panel's last figure.
  function runStateText(state) {
    if (!state.connected) return state.message || 'instrument not connected; reconnecting';
    if (state.stopping) return 'stopped; the instrument has not answered the last call yet';
    if (state.running && state.waiting_s > 0) {
      const waited = Math.floor(state.waiting_s + (Date.now() - panel.stateAt) / 1000);
      return 'no answer for ' + waited + ' s';
    }
    return state.message || (state.running ? (state.continuous ? 'running' : 'measuring') : 'stopped');
  }

  function showRunState() {
    const state = panel.state;
    const runState = $('run-state');
    const waiting = state.running && state.waiting_s > 0;
    runState.classList.toggle('failed', !waiting && (!!state.message || !state.connected) &&
      state.message !== 'reconnected to the instrument');
    runState.classList.toggle('waiting', waiting || !!state.stopping);
    runState.textContent = runStateText(state);
    $('reading-box').classList.toggle('stale', !!state.stale && !!panel.latest);
    $('stale-mark').hidden = !(state.stale && panel.latest);
  }

  function showState(state) {
    if (state.connected === undefined) state.connected = true;
    panel.state = state;
    panel.stateAt = Date.now();
    const blocked = state.running || state.stopping || !state.connected;
    $('run').disabled = blocked;
    $('single').disabled = blocked;
    $('stop').disabled = !state.running;
    showRunState();
  }

  function onEvent(event) {
    const data = JSON.parse(event.data);
    if (data.record !== panel.record) {
      panel.record = data.record;
      panel.readings = [];
      panel.total = 0;
      panel.latest = null;
    }
    // After a reconnection the stream repeats its newest readings: keep each one once.
    for (const r of data.readings) {
      if (r[0] <= panel.lastSeq) continue;
      panel.lastSeq = r[0];
      panel.readings.push(r);
      panel.latest = r;
      panel.total += 1;
    }
    if (panel.readings.length > HISTOGRAM_READINGS * 1.5) panel.readings.splice(0, panel.readings.length - HISTOGRAM_READINGS);
    showState(data);
    panel.dirty = true;
  }

  function showStats() {
    const stats = panel.state.stats || { count: 0 };
    const unit = currentFunction().unit;
    $('stat-count').textContent = String(stats.count);
    for (const key of ['min', 'max', 'mean']) {
      $('stat-' + key).textContent = stats.count > 0 ? formatValue(stats[key], unit, 7, scaleBasis()).join(' ') : '\u2013';
    }
    $('stat-stddev').textContent = stats.count > 1 ? formatValue(stats.stddev, unit, 4).join(' ') : '\u2013';
  }

  function makeCharts() {
    if (typeof Chart === 'undefined') {
      $('no-charts').hidden = false;
      return;
    }
    Chart.defaults.animation = false;
    panel.trend = new Chart($('trend'), {
      type: 'line',
      data: { datasets: [{ label: 'reading', data: [], borderColor: '#0b6bcb', borderWidth: 1.5, pointRadius: 2, parsing: false }] },
      options: {
        maintainAspectRatio: false, normalized: true, plugins: { legend: { display: false } },
        scales: { x: { type: 'linear', title: { display: true, text: 'time (s)' } }, y: { title: { display: true, text: '' } } },
      },
    });
    panel.histogram = new Chart($('histogram'), {
      type: 'bar',
      data: { labels: [], datasets: [{ label: 'readings', data: [], backgroundColor: '#5b9bd5', barPercentage: 1.0, categoryPercentage: 1.0 }] },
      options: { maintainAspectRatio: false, plugins: { legend: { display: false } }, scales: { x: { ticks: { maxTicksLimit: 6 } } } },
    });
  }

  function drawCharts() {
    if (!panel.trend) return;
    const unit = currentFunction().unit;
    const recent = panel.readings.slice(-TREND_POINTS).filter((r) => isReading(r[2]));
    const dataset = panel.trend.data.datasets[0];
    dataset.data = recent.map((r) => ({ x: r[1], y: r[2] }));
    dataset.pointRadius = recent.length > 200 ? 0 : 2;
    panel.trend.options.scales.y.title.text = unit;
    panel.trend.update('none');

    const values = panel.readings.slice(-HISTOGRAM_READINGS).map((r) => r[2]).filter(isReading);
    const counts = new Array(HISTOGRAM_BINS).fill(0);
    const labels = [];
    if (values.length > 0) {
      let lo = Infinity, hi = -Infinity;
      for (const v of values) { if (v < lo) lo = v; if (v > hi) hi = v; }
      const width = hi > lo ? (hi - lo) / HISTOGRAM_BINS : 1;
      for (const v of values) counts[Math.min(HISTOGRAM_BINS - 1, Math.floor((v - lo) / width))] += 1;
      for (let i = 0; i < HISTOGRAM_BINS; i++) labels.push(formatValue(lo + (i + 0.5) * width, unit, 6, scaleBasis()).join(' '));
    }
    panel.histogram.data.labels = labels;
    panel.histogram.data.datasets[0].data = values.length > 0 ? counts : [];
    panel.histogram.update('none');
  }

  function draw() {
    if (panel.state.running && panel.state.waiting_s > 0) showRunState();  // the seconds count on
    if (!panel.dirty) return;
    panel.dirty = false;
    const unit = currentFunction().unit;
    if (panel.latest) {
      const [number, scaledUnit] = formatValue(panel.latest[2], unit, 6, scaleBasis());
      $('reading').textContent = number;
      $('unit').textContent = scaledUnit;
    } else {
      $('reading').textContent = '----';
      $('unit').textContent = unit;
    }
    showStats();
    drawCharts();
  }

  async function readStatus() {
    const answer = await api('POST', 'api/status');
    if (!answer.ok) return;
    const status = answer.body;
    if (status.status_byte !== undefined) {
      const stb = status.status_byte;
      $('status-byte').textContent = '0x' + stb.toString(16).toUpperCase().padStart(2, '0') +
        ' (' + stb.toString(2).padStart(8, '0') + ')';
    } else {
      $('status-byte').textContent = status.status_byte_error || '\u2013';
    }
    const log = $('error-log');
    log.replaceChildren(...(status.log || []).map((line) => {
      const item = document.createElement('li');
      item.textContent = line;
      return item;
    }));
    if ((status.log || []).length === 0) {
      const item = document.createElement('li');
      item.textContent = 'error queue empty';
      item.className = 'empty';
      log.replaceChildren(item);
    }
  }

  // The state shown comes from the stream only: an answer here may be older than its last event.
  async function command(path) {
    $('msg-general').textContent = '';
    const answer = await api('POST', path);
    if (!answer.ok) $('msg-general').textContent = answer.body.error || ('refused (HTTP ' + answer.status + ')');
  }

  async function start() {
    const answer = await api('GET', 'api/state');
    if (!answer.ok) {
      $('run-state').textContent = answer.body.error || 'the panel refused the page';
      return;
    }
    const s = answer.body;
    panel.functions = s.functions;
    $('function').replaceChildren(...s.functions.map((f) => new Option(f.label + ' (' + f.unit + ')', f.name)));
    const id = s.identity;
    $('id-manufacturer').textContent = id.manufacturer;
    $('id-model').textContent = id.model;
    $('id-serial').textContent = id.serial;
    $('id-firmware').textContent = id.firmware;
    $('id-resource').textContent = id.resource;
    $('id-simulate').hidden = !id.simulate;
    showSettings(s.settings);
    showState(s.state);
    makeCharts();

    for (const field of FIELDS) {
      $(field).addEventListener('change', () => change(field));
      if ($(field).tagName === 'INPUT') {
        $(field).addEventListener('keydown', (e) => { if (e.key === 'Enter') $(field).blur(); });
      }
    }
    $('run').addEventListener('click', () => command('api/run'));
    $('single').addEventListener('click', () => command('api/single'));
    $('stop').addEventListener('click', () => command('api/stop'));
    $('read-status').addEventListener('click', readStatus);

    const stream = new EventSource('api/stream?token=' + encodeURIComponent(token));
    stream.onmessage = onEvent;
    stream.onerror = () => { $('run-state').textContent = 'connection to the panel lost; retrying'; };
    setInterval(draw, DRAW_MS);
    setInterval(readStatus, STATUS_MS);
    readStatus();
  }

  start();
})();
