// The AI activity panel: loads on its own and never holds up the form.
import { $, setText } from './dom.js';
import { ACTIVITY_API, Failure, LOAD_TIMEOUT_MS, getJson } from './requests.js';
import { callFacts, chartOf, localTime, todayLine } from './rules.js';
import * as T from './texts.js';

const ROWS = 20;
const SVG = 'http://www.w3.org/2000/svg';

const panel = $('activity');
const refresh = $('activityRefresh');
const since = $('activitySince');
const today = $('activityToday');
const error = $('activityError');
const chart = $('activityChart');
const bars = $('activityBars');
const chartText = $('activityChartText');
const tableWrap = $('activityTableWrap');
const rows = $('activityRows');

function svgElement(name, attributes) {
  const el = document.createElementNS(SVG, name);
  for (const [k, v] of Object.entries(attributes)) el.setAttribute(k, String(v));
  return el;
}

function drawChart(hours) {
  const { bars: heights, caption } = chartOf(hours);
  const parts = [svgElement('line', { class: 'axis', x1: 0, y1: 63.5, x2: 240, y2: 63.5 })];
  heights.forEach((h, i) => {
    if (h.calls > 0) parts.push(svgElement('rect', { class: 'bar-calls', x: i * 10 + 1, y: 63 - h.calls, width: 8, height: h.calls }));
    if (h.failures > 0) {
      parts.push(svgElement('rect', { class: 'bar-failures', x: i * 10 + 1, y: 63 - h.failures, width: 8, height: h.failures }));
    }
  });
  bars.replaceChildren(...parts);
  setText(chartText, caption);
}

function cell(value, className) {
  const td = document.createElement('td');
  td.textContent = value;
  if (className) td.className = className;
  return td;
}

function callRow(call) {
  const facts = callFacts(call);
  const tr = document.createElement('tr');
  const time = cell(facts.time, 'num');
  time.title = facts.where;
  tr.append(
    time,
    cell(facts.feature, 'word'),
    cell(facts.outcome, facts.good ? 'word outcome-ok' : 'word outcome-bad'),
    cell(facts.duration, 'num'),
    cell(facts.tokens, 'num'),
    cell(facts.words, 'words'),
  );
  return tr;
}

// The record is drawn anew only when a load brought a new one.
export function render(state) {
  const { activity } = state;
  panel.setAttribute('aria-busy', activity.busy ? 'true' : 'false');
  refresh.disabled = activity.busy;
  setText(error, activity.error);
  const data = activity.data;
  if (data === null || panel.shownRecord === data) return;
  panel.shownRecord = data;
  setText(since, T.ACTIVITY_SINCE(localTime(data.since, true)));
  drawChart(Array.isArray(data.hours) ? data.hours : []);
  chart.hidden = false;
  const calls = (Array.isArray(data.calls) ? data.calls : []).slice(0, ROWS);
  rows.replaceChildren(...calls.map(callRow));
  tableWrap.hidden = calls.length === 0;
  setText(today, todayLine(data.today || {}) + (calls.length === 0 ? ' ' + T.ACTIVITY_NO_CALLS : ''));
}

export async function loadActivity(page) {
  page.update((s) => {
    s.activity.busy = true;
  });
  let data = null;
  try {
    const reply = await getJson(ACTIVITY_API, LOAD_TIMEOUT_MS);
    if (!reply.res.ok || !reply.data || typeof reply.data !== 'object') throw new Failure('message');
    data = reply.data;
  } catch {
    data = null;
  }
  page.update((s) => {
    s.activity.busy = false;
    s.activity.error = data === null ? T.ACTIVITY_FAILED : '';
    if (data !== null) s.activity.data = data;
  });
}

export function bind(page) {
  refresh.addEventListener('click', async () => {
    await loadActivity(page);
    refresh.focus();
  });
}
