// The AI activity panel: loads on its own and never holds up the form.
import { $, setText } from './dom.js';
import { ACTIVITY_API, Failure, LOAD_TIMEOUT_MS, getJson } from './requests.js';
import { callFacts, chartOf, failureSummary, localTime, todayLine } from './rules.js';
import * as T from './texts.js';

const ROWS = 20;
const SVG = 'http://www.w3.org/2000/svg';

const panel = $('activity');
const refresh = $('activityRefresh');
const since = $('activitySince');
const summary = $('activitySummary');
const hourLabels = $('activityHours');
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
  const { bars: heights, labels, caption } = chartOf(hours);
  const parts = [svgElement('line', { class: 'axis', x1: 0, y1: 63.5, x2: 240, y2: 63.5 })];
  heights.forEach((h, i) => {
    if (h.calls > 0) parts.push(svgElement('rect', { class: 'bar-calls', x: i * 10 + 1, y: 63 - h.calls, width: 8, height: h.calls }));
    if (h.failures > 0) {
      parts.push(svgElement('rect', { class: 'bar-failures', x: i * 10 + 1, y: 63 - h.failures, width: 8, height: h.failures }));
    }
  });
  bars.replaceChildren(...parts);
  // Each label starts where its hour's bar does.
  hourLabels.replaceChildren(...labels.map((l) => {
    const label = document.createElement('span');
    label.textContent = l.text;
    label.style.left = `${(l.at / Math.max(1, heights.length)) * 100}%`;
    return label;
  }));
  setText(chartText, caption);
}

function cell(value, className) {
  const td = document.createElement('td');
  td.textContent = value;
  if (className) td.className = className;
  return td;
}

// A row of the table at wide widths, a card on a phone (the styles decide):
// each cell carries its column's name for the card.
function callRow(call) {
  const facts = callFacts(call);
  const tr = document.createElement('tr');
  if (facts.check) tr.className = 'check-row';
  const labelled = (td, label) => {
    td.dataset.label = label;
    return td;
  };
  tr.append(
    cell(facts.time, 'num time'),
    cell(facts.feature, 'word feature'),
    cell(facts.outcome, facts.good ? 'word outcome outcome-ok' : 'word outcome outcome-bad'),
    labelled(cell(facts.duration, 'num duration'), T.COLUMN_DURATION),
    labelled(cell(facts.tokens, 'num tokens'), T.COLUMN_TOKENS),
    cell(facts.words, 'words'),
    cell(facts.where, 'where'),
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
  const calls = (Array.isArray(data.calls) ? data.calls : []).filter((c) => c && typeof c === 'object').slice(0, ROWS);
  // An empty record is said once; the rest waits for a first call.
  const empty = calls.length === 0;
  setText(summary, empty ? T.ACTIVITY_NO_CALLS : failureSummary(calls));
  summary.classList.toggle('outcome-bad', !empty && calls.some((c) => c.outcome !== 'ok'));
  drawChart(Array.isArray(data.hours) ? data.hours : []);
  chart.hidden = empty;
  today.hidden = empty;
  rows.replaceChildren(...calls.map(callRow));
  tableWrap.hidden = empty;
  setText(today, todayLine(data.today || {}));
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
