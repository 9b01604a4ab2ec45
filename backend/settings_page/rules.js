// The page's pure rules: no DOM, no requests, so that `node --test` runs them.
// Three of them are the service's own as well (white space, the stored key's
// server, the endpoint of the other form); one table of cases checks both.
import * as T from './texts.js';

// The same white space the service trims, so that the page and the service
// agree on what counts as empty.
const SPACE = '[\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000]';
const EDGE_SPACE = new RegExp('^' + SPACE + '+|' + SPACE + '+$', 'g');
export const trim = (s) => s.replace(EDGE_SPACE, '');

export const text = (v) => (typeof v === 'string' ? v : '');
export const withoutTrailingSlashes = (s) => s.replace(/\/+$/, '');
// A message as a sentence: the service's own end with "。"; this covers one
// that does not.
export const sentence = (s) => (s === '' || /[。！？.!?]$/.test(s) ? s : s + '。');
export const errorOf = (data) => (data && typeof data.error === 'string' ? data.error : '');

// Whether a secret stored for the address `storedFor` may go to `target`:
// the same rule as the service's, by scheme, host and port.
export function sameServer(storedFor, target) {
  const a = trim(storedFor);
  const b = trim(target);
  if (a === '' || b === '') return a === b;
  const origin = (u) => {
    try {
      const url = new URL(u);
      return url.protocol === 'http:' || url.protocol === 'https:' ? url.origin : null;
    } catch {
      return null;
    }
  };
  const oa = origin(a);
  return oa !== null && oa === origin(b);
}

const ADDRESS_PARTS = /^(https?:\/\/[^/?#]+)([^?#]*)(.*)$/i;

// The address in the chosen form when its path ends in the other form's
// endpoint, else null: ".../chat/completions" becomes ".../v1/messages" for
// Anthropic and ".../messages" becomes ".../v1/chat/completions" for the
// OpenAI-compatible form (a version segment already there is kept, a doubled
// "/v1" is made single).
export function endpointForForm(raw, form) {
  const parts = ADDRESS_PARTS.exec(trim(raw));
  if (!parts) return null;
  const anthropic = form === 'anthropic';
  const other = anthropic ? '/chat/completions' : '/messages';
  // Doubled version segments come from pasting an endpoint after a base
  // that already ends in "/v1".
  let path = withoutTrailingSlashes(parts[2]);
  while (path.includes('/v1/v1')) path = path.replace('/v1/v1', '/v1');
  if (!path.endsWith(other)) return null;
  let base = path.slice(0, -other.length);
  if (!/\/v\d+[a-z]*\d*$|\/openai$/.test(base)) base += '/v1';
  return parts[1] + base + (anthropic ? '/messages' : '/chat/completions') + parts[3];
}

// The server's address when `raw` is its web page's ("…/app/",
// "…/app/#/album/…"), else null.
export function serverOfWebPage(raw) {
  const parts = ADDRESS_PARTS.exec(trim(raw));
  if (!parts) return null;
  const at = parts[2].search(/\/app(\/|$)/);
  return at < 0 ? null : parts[1] + parts[2].slice(0, at);
}

// Edits between two texts (insertions, deletions, substitutions).
export function editDistance(a, b) {
  let row = Array.from({ length: b.length + 1 }, (_, i) => i);
  for (let i = 1; i <= a.length; i++) {
    const next = [i];
    for (let j = 1; j <= b.length; j++) {
      next[j] = Math.min(row[j] + 1, next[j - 1] + 1, row[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
    }
    row = next;
  }
  return row[b.length];
}

// The listed model closest to the typed one, when it is not listed itself
// and some listed one is near enough to be a slip of the keys.
export function closestModel(typed, ids) {
  const t = trim(typed);
  if (t === '' || ids.includes(t)) return null;
  const lower = t.toLowerCase();
  let best = null;
  let bestDistance = Infinity;
  for (const id of ids) {
    const d = editDistance(lower, id.toLowerCase());
    if (d < bestDistance) {
      best = id;
      bestDistance = d;
    }
  }
  return bestDistance <= Math.max(2, Math.floor(t.length / 4)) ? best : null;
}

// The models a check offers: distinct, not blank, at most `max`.
export const offeredModels = (models, max) =>
  [...new Set(models.filter((m) => typeof m === 'string' && trim(m) !== ''))].slice(0, max);

// The offered models that hold what is typed (all of them when it is empty,
// picked from the list, or held by none), and whether none holds it.
export function modelsToShow(typed, offered) {
  const t = trim(typed);
  const needle = t.toLowerCase();
  const matching = offered.filter((id) => id.toLowerCase().includes(needle));
  const all = t === '' || offered.includes(t) || matching.length === 0;
  return { shown: all ? offered : matching, noneMatch: t !== '' && matching.length === 0 };
}

// What is wrong with an address as the owner typed it, or null. `fix` is the
// address with "http://" in front when only that is missing.
export function addressProblem(raw) {
  const value = trim(raw);
  if (value === '') return null;
  if (/[\u0000-\u001f\u007f]/.test(value)) return { message: T.ADDRESS_CONTROL };
  const scheme = /^([A-Za-z][A-Za-z0-9+.-]*):\/\//.exec(value);
  const rest = scheme ? value.slice(scheme[0].length) : value;
  const authority = rest.split(/[/?#]/)[0];
  const wide = /[\u3000-\u3003\uff01-\uff5e]/.exec(scheme ? authority : value.split('/')[0]);
  if (wide) return { message: T.ADDRESS_WIDE(wide[0]) };
  if (!scheme) {
    if (/^https?(:|\/\/)/i.test(value)) return { message: T.ADDRESS_BAD_SLASHES };
    const fixed = 'http://' + value;
    const other = addressProblem(fixed);
    return other || { message: T.ADDRESS_NO_SCHEME, fix: fixed };
  }
  const name = scheme[1].toLowerCase();
  if (name !== 'http' && name !== 'https') return { message: T.ADDRESS_SCHEME(scheme[1]) };
  if (authority.includes('@')) return { message: T.ADDRESS_USER_INFO };

  let host = authority;
  let port = null;
  if (authority.startsWith('[')) {
    const close = authority.indexOf(']');
    if (close < 0 || !/^\[([0-9A-Fa-f:.]+|v[0-9A-Fa-f]+\.[^\]]+)\]$/.test(authority.slice(0, close + 1))) {
      return { message: T.ADDRESS_IPV6 };
    }
    host = authority.slice(0, close + 1);
    const after = authority.slice(close + 1);
    if (after !== '' && !after.startsWith(':')) return { message: T.ADDRESS_IPV6 };
    if (after !== '') port = after.slice(1);
  } else {
    const colon = authority.indexOf(':');
    if (colon >= 0) {
      host = authority.slice(0, colon);
      port = authority.slice(colon + 1);
    }
    if (host === '') return { message: T.ADDRESS_NO_HOST };
    if (/\s/.test(host)) return { message: T.ADDRESS_HOST_SPACE };
    if (/[^\u0000-\u007f]/.test(host)) return { message: nonAsciiHostMessage(name, host) };
    const bad = /[^A-Za-z0-9\-._~!$&'()*+,;=%]/.exec(host);
    if (bad) return { message: T.ADDRESS_HOST_CHAR(bad[0]) };
  }
  if (port !== null && port !== '') {
    if (/\s/.test(port)) return { message: T.ADDRESS_PORT_SPACE };
    if (/\D/.test(port)) return { message: T.ADDRESS_PORT_DIGITS };
    if (Number(port) > 65535) return { message: T.ADDRESS_PORT_RANGE };
  }
  return null;
}

// Names the ASCII form of an international host name when the URL parser
// can make it.
function nonAsciiHostMessage(scheme, host) {
  let ascii = '';
  try {
    ascii = new URL(`${scheme}://${host}/`).hostname;
  } catch {
    ascii = '';
  }
  if (ascii !== '' && /^[\u0021-\u007e]+$/.test(ascii)) return T.ADDRESS_HOST_NON_ASCII + T.ADDRESS_HOST_ASCII(ascii);
  return T.ADDRESS_HOST_NON_ASCII + '。';
}

// The time limit field as it will be sent: nothing when empty, a number when
// it is one, else the text as typed (the service refuses it and says why).
export function typedTimeout(raw) {
  const t = trim(raw);
  if (t === '') return undefined;
  return /^[0-9]+$/.test(t) ? Number(t) : t;
}

const isUsableTimeout = (limit) => typeof limit === 'number' && limit >= 1 && limit <= 600;

// How long the page waits for the AI check: a little longer than the
// service's own limit (the owner's when typed, else its default of 30 s),
// and never less than the usual wait for a check.
const AI_CHECK_MARGIN_S = 10;
const AI_CHECK_DEFAULT_S = 30 + AI_CHECK_MARGIN_S;
export const aiCheckWaitSeconds = (limit, usualS) =>
  isUsableTimeout(limit) ? Math.max(usualS, limit + AI_CHECK_MARGIN_S) : AI_CHECK_DEFAULT_S;

// The hint under the music server's fields: what the player does with them.
export function musicServerHint({ serverUrl, username, password }) {
  let hint = T.NAV_HINT_ADDRESS_ONLY;
  if (trim(serverUrl) === '') hint = T.NAV_HINT_NO_ADDRESS;
  else if (trim(username) !== '' && password !== '') hint = T.NAV_HINT_COMPLETE;
  return hint + T.NAV_HINT_TAIL;
}

export const providerOf = (value) => (value === 'anthropic' ? 'anthropic' : 'openai');

// The AI section as the service takes it, in a save, a check and the file.
export function aiSettings(form) {
  return {
    provider: providerOf(form.provider),
    apiUrl: trim(form.apiUrl),
    apiKey: form.apiKey,
    model: trim(form.model),
  };
}

// The form as a config.json in the layout the service writes. The key is
// only what was typed here: the page never has the stored one, so a kept key
// ({ lastFour }) stands as a placeholder that says to keep the file's own.
export function configAsJson(form, kept = null) {
  const ai = { enabled: form.aiEnabled, ...aiSettings(form) };
  if (kept && form.apiKey === '') ai.apiKey = T.COPY_KEY_PLACEHOLDER(kept.lastFour);
  const limit = typedTimeout(form.aiTimeout);
  if (isUsableTimeout(limit)) ai.timeoutSeconds = limit;
  const config = {
    serverUrl: trim(form.serverUrl),
    username: trim(form.username),
    password: form.password,
    aiRecommendation: ai,
  };
  return JSON.stringify(config, null, 2) + '\n';
}

// ---- The activity record in the owner's words ----

export const count = (v) => (Number.isFinite(v) && v >= 0 ? v : 0);
const pad2 = (n) => String(n).padStart(2, '0');

// An ISO time as the browser's local "HH:MM:SS", with the date in front when
// asked; '' when it is no time.
export function localTime(iso, withDate) {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return '';
  const time = `${pad2(d.getHours())}:${pad2(d.getMinutes())}:${pad2(d.getSeconds())}`;
  return withDate ? `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ${time}` : time;
}

// The same diagnoses the connection check gives.
export function outcomeWords(call) {
  const s = call.status;
  switch (call.outcome) {
    case 'ok':
      return T.CALL_OK;
    case 'timeout':
      return T.OUTCOME_TIMEOUT;
    case 'network':
      return T.OUTCOME_NETWORK;
    case 'limited':
      return T.OUTCOME_LIMITED;
    case 'bad_reply':
      return T.OUTCOME_BAD_REPLY;
    case 'disabled':
      return T.OUTCOME_DISABLED;
    case 'upstream_error':
      if (s === 401 || s === 403) return T.OUTCOME_KEY_REFUSED(s);
      if (s === 404) return T.OUTCOME_NOT_FOUND;
      if (s === 429) return T.OUTCOME_RATE;
      if (s >= 500) return T.OUTCOME_SERVER(s);
      if (s >= 200 && s <= 299) return T.OUTCOME_ERROR_REPLY;
      return T.OUTCOME_REFUSED(s);
    default:
      return T.OUTCOME_UNKNOWN;
  }
}

// The head of a message, up to its first "：" or sentence end, ending with
// "。": "API Key 被拒绝（HTTP 401）：请确认…" gives "API Key 被拒绝（HTTP 401）。".
export function headline(message) {
  const t = trim(text(message));
  const cut = t.search(/[：。！？]/);
  const head = cut < 0 ? t : t.slice(0, cut);
  return head === '' ? '' : head + '。';
}

// The provider's words are shown only where the provider said something:
// a refusal or an answer that could not be used.
const PROVIDER_OUTCOMES = ['upstream_error', 'bad_reply'];

// One recorded call as the panel shows it. `reason` is the short form for
// summaries; `words` the whole explanation.
export function callFacts(call) {
  const good = call.outcome === 'ok';
  const check = call.feature === 'check';
  const tokenCount = (n) => (Number.isFinite(n) ? n : '–');
  const tokens =
    Number.isFinite(call.inputTokens) || Number.isFinite(call.outputTokens)
      ? `${tokenCount(call.inputTokens)} / ${tokenCount(call.outputTokens)}`
      : '–';
  // The service's own words (what a check found, why the connection
  // failed, why a call was refused) come first.
  const note = text(call.note);
  let words;
  if (good) words = check ? note || T.CHECK_PASSED_WORDS : T.CALL_ITEMS(count(call.items));
  else words = note || outcomeWords(call);
  // A check's note is its whole diagnosis: its head is enough for a summary.
  const reason = good ? words : note !== '' ? (check ? headline(note) : note) : headline(outcomeWords(call));
  if (count(call.upstreamCalls) > 1) words += T.CALL_SENDS(call.upstreamCalls);
  // A note is the service's whole account, the provider's words included.
  if (!good && note === '' && PROVIDER_OUTCOMES.includes(call.outcome) && text(call.message) !== '') {
    words += T.PROVIDER_SAID + text(call.message);
  }
  const model = text(call.model);
  const host = text(call.host);
  return {
    good,
    check,
    time: localTime(call.at, false),
    where: model === '' && host === '' ? '' : T.CALL_WHERE(model || '–', host || '–'),
    feature: T.FEATURES[call.feature] || text(call.feature),
    outcome: check ? (good ? T.CHECK_PASSED : T.CHECK_NOT_PASSED) : good ? T.CALL_OK : T.CALL_FAILED,
    duration: T.SECONDS(count(call.ms)),
    tokens,
    words,
    reason,
  };
}

// The line above the calls: the newest failure, or that there was none.
export function failureSummary(calls) {
  const failed = calls.find((c) => c && c.outcome !== 'ok');
  if (!failed) return T.ACTIVITY_NO_FAILURE;
  const facts = callFacts(failed);
  return T.ACTIVITY_LAST_FAILURE(facts.time.slice(0, 5), facts.reason);
}

// The day's totals as one line.
export function todayLine(today = {}) {
  return T.ACTIVITY_TODAY({
    calls: count(today.calls),
    failures: count(today.failures),
    inputTokens: count(today.inputTokens),
    outputTokens: count(today.outputTokens),
    median: T.SECONDS(count(today.medianMs)),
    p95: T.SECONDS(count(today.p95Ms)),
  });
}

// The last 24 hours: each hour's bar heights (of 60) and the line under them.
export function chartOf(hours) {
  const most = Math.max(1, ...hours.map((h) => count(h.calls)));
  const height = (n) => (n === 0 ? 0 : Math.max(2, (n / most) * 60));
  const bars = hours.map((h) => {
    const calls = count(h.calls);
    return { calls: height(calls), failures: height(Math.min(count(h.failures), calls)) };
  });
  const total = hours.reduce((n, h) => n + count(h.calls), 0);
  const failed = hours.reduce((n, h) => n + count(h.failures), 0);
  let busiest = { hour: '', calls: 0 };
  for (const h of hours) {
    if (count(h.calls) > busiest.calls) busiest = { hour: new Date(h.at).getHours(), calls: count(h.calls) };
  }
  // Every sixth hour named under its bar, the local hour it starts.
  const labels = hours
    .map((h, i) => ({ at: i, hour: new Date(h.at).getHours() }))
    .filter((l, i) => i % 6 === 0 && Number.isFinite(l.hour))
    .map((l) => ({ at: l.at, text: T.HOUR_LABEL(l.hour) }));
  return { bars, labels, caption: T.ACTIVITY_CHART_TEXT(total, failed, busiest) };
}

// ---- The owner's common slips, caught at their fields ----

const inV4 = (a, net, bits) => a >>> (32 - bits) === net >>> (32 - bits);
const isLocalV4 = (a) =>
  inV4(a, 0x7f000000, 8) || inV4(a, 0x0a000000, 8) || inV4(a, 0xac100000, 12) || inV4(a, 0xc0a80000, 16) ||
  inV4(a, 0xa9fe0000, 16);

// The 16 bytes of a bracketed IPv6 address as the URL parser writes it
// (hex groups, one "::" at most).
function v6Bytes(host) {
  const inner = host.slice(1, -1);
  const [head, tail] = inner.includes('::') ? inner.split('::') : [inner, null];
  const groups = (s) => (s === '' ? [] : s.split(':').map((g) => parseInt(g, 16)));
  const front = groups(head);
  const back = tail === null ? [] : groups(tail);
  const all = [...front, ...Array(8 - front.length - back.length).fill(0), ...back];
  return all.flatMap((g) => [g >> 8, g & 0xff]);
}

const scopeOfV4 = (a) => (inV4(a, 0x7f000000, 8) ? 'loopback' : isLocalV4(a) ? 'localNetwork' : 'elsewhere');

// Where a host is: 'loopback' (this machine), 'localNetwork' (private
// ranges, link-local, names under ".local" and ".home.arpa", single-label
// names) or 'elsewhere'. The service's own rule, case for case the same
// table of cases.
export function hostScope(raw) {
  let host = trim(text(raw)).toLowerCase();
  if (host === '') return 'elsewhere';
  if (host.includes(':') && !host.startsWith('[')) host = '[' + host + ']';
  let name;
  try {
    name = new URL('http://' + host + '/').hostname;
  } catch {
    return 'elsewhere';
  }
  const v4 = /^(\d+)\.(\d+)\.(\d+)\.(\d+)$/.exec(name);
  if (v4) return scopeOfV4(((+v4[1] << 24) | (+v4[2] << 16) | (+v4[3] << 8) | +v4[4]) >>> 0);
  if (name.startsWith('[')) {
    const b = v6Bytes(name);
    const mapped = b.slice(0, 10).every((x) => x === 0) && b[10] === 0xff && b[11] === 0xff;
    if (mapped) return scopeOfV4(((b[12] << 24) | (b[13] << 16) | (b[14] << 8) | b[15]) >>> 0);
    if (b.slice(0, 15).every((x) => x === 0) && b[15] === 1) return 'loopback';
    return (b[0] & 0xfe) === 0xfc || (b[0] === 0xfe && (b[1] & 0xc0) === 0x80) ? 'localNetwork' : 'elsewhere';
  }
  const absolute = name.endsWith('.');
  name = name.replace(/\.+$/, '');
  const under = (zone) => name.length > zone.length && name.endsWith(zone);
  if (name === 'localhost' || under('.localhost')) return 'loopback';
  return (!absolute && name !== '' && !name.includes('.')) || under('.local') || under('.home.arpa')
    ? 'localNetwork'
    : 'elsewhere';
}

// Whether a host is on this machine or the home network.
export const isLocalHost = (raw) => hostScope(raw) !== 'elsewhere';

const hostOf = (url) => {
  const parts = ADDRESS_PARTS.exec(trim(text(url)));
  if (!parts) return null;
  try {
    return new URL(parts[1]).hostname;
  } catch {
    return null;
  }
};

// Whether AI settings with this address are complete without a key (the
// service's keyOptionalFor): a model on this machine or the home network.
export function keyOptionalFor(url) {
  const host = hostOf(url);
  return host !== null && isLocalHost(host);
}

// Whether the address leads to the machine it is opened on: "localhost" or
// a loopback address, which a phone or another computer never reaches.
export function isLoopbackAddress(url) {
  const host = hostOf(url);
  return host !== null && hostScope(host) === 'loopback';
}

const QUOTES = [['"', '"'], ["'", "'"], ['“', '”'], ['‘', '’'], ['「', '」'], ['『', '』']];

// A slip in a pasted key, or null: quotes around it and a "Bearer " in front
// come with their certain fix (the key without them); white space or a line
// break inside only with the words, since what belongs to the key is not
// known here.
export function keySlip(raw) {
  const key = trim(text(raw));
  if (key === '') return null;
  for (const [open, close] of QUOTES) {
    if (key.length > 2 && key.startsWith(open) && key.endsWith(close)) {
      return { message: T.KEY_QUOTED, fix: trim(key.slice(open.length, -close.length)), fixLabel: T.KEY_FIX_QUOTES };
    }
  }
  const bearer = /^bearer\s+/i.exec(key);
  if (bearer && key.length > bearer[0].length) {
    return { message: T.KEY_BEARER, fix: key.slice(bearer[0].length), fixLabel: T.KEY_FIX_BEARER };
  }
  if (/[\r\n\u2028\u2029]/.test(key)) return { message: T.KEY_LINE_BREAK };
  if (/\s/.test(key)) return { message: T.KEY_SPACE };
  return null;
}

// What is wrong with the wait time as typed, in the field's own words; null
// when it is empty or a whole number of seconds from 1 to 600.
export function timeoutProblem(raw) {
  const t = trim(text(raw));
  if (t === '') return null;
  return isUsableTimeout(typedTimeout(t)) ? null : T.TIMEOUT_RANGE;
}

// ---- Provider presets (provider_presets.json, shared with the service) ----

// The preset whose domains hold the address's host, or null.
export function presetForAddress(url, presets) {
  const host = hostOf(url);
  if (host === null) return null;
  const name = host.replace(/\.+$/, '');
  return presets.find((p) => (p.hosts || []).some((d) => name === d || name.endsWith('.' + d))) || null;
}

// The preset's address in a format, or '' when it has none there.
export const presetAddress = (preset, form) => (preset && text((preset.addresses || {})[form])) || '';
