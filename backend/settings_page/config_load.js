// Loading the configuration into the form, and what the page shows until a
// load has worked: a failure leaves the form locked with a retry button.
import { $, setText } from './dom.js';
import { CONFIG_API, Failure, LOAD_TIMEOUT_MS, failureText, getJson } from './requests.js';
import { fill } from './state.js';
import * as T from './texts.js';

const form = $('form');
const loading = $('loading');
const loadProblem = $('loadProblem');
const loadError = $('loadError');
const retry = $('retry');

export function render(state) {
  const { load } = state;
  loading.hidden = !(load.busy && !load.loaded);
  form.hidden = load.first;
  setText(loadError, load.problem);
  loadProblem.classList.toggle('open', load.problem !== '');
  retry.hidden = load.problem === '';
  retry.disabled = load.retrying;
}

// Loads the configuration into the form; true when it worked.
export async function loadConfig(page) {
  let problem = '';
  let reply = null;
  page.update((s) => {
    s.load.busy = true;
  });
  try {
    const { res, data } = await getJson(CONFIG_API, LOAD_TIMEOUT_MS);
    if (!res.ok) throw new Failure('message', T.LOAD_FAILED_HTTP(res.status));
    if (!data || typeof data !== 'object') throw new Failure('message', T.LOAD_FAILED);
    reply = { data, version: res.headers.get('ETag') || '' };
  } catch (e) {
    problem = failureText(e, T.LOAD_FAILED, T.LOAD_TIMED_OUT);
  }
  page.update((s) => {
    if (reply) {
      s.stored.version = reply.version;
      fill(s, reply.data);
    }
    s.load.loaded = reply !== null;
    s.load.problem = problem;
    s.load.first = false;
    s.load.busy = false;
  });
  return reply !== null;
}

export function bind(page) {
  retry.addEventListener('click', async () => {
    page.update((s) => {
      s.load.retrying = true;
    });
    const ok = await loadConfig(page);
    page.update((s) => {
      s.load.retrying = false;
    });
    // The button lost focus while disabled: focus the form, or the button again.
    if (ok) $('serverUrl').focus();
    else retry.focus();
  });
}
