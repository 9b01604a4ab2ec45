// The requests the page makes to the service, each with a time limit that
// covers the reply's body too.
import * as T from './texts.js';

export const CONFIG_API = '/api/config';
export const ACTIVITY_API = '/api/ai/activity';
export const TEST_AI_API = '/api/config/test-ai';
export const TEST_MUSIC_SERVER_API = '/api/config/test-navidrome';
export const PROVIDER_PRESETS = '/server-config/provider_presets.json';
// With a settings password: whether this page is signed in.
export const SESSION_API = '/server-config/session';
// The page's own address shows the sign-in form to a browser signed out.
export const SETTINGS_PAGE = '/server-config';

export const LOAD_TIMEOUT_MS = 15000;
export const SAVE_TIMEOUT_MS = 15000;
export const CHECK_TIMEOUT_MS = 20000;

// A failed request: `kind` is "timeout", "network", "stopped" (the owner
// ended it) or "message" (a text meant for the owner).
export class Failure extends Error {
  constructor(kind, message = '') {
    super(message);
    this.kind = kind;
  }
}

// What to tell the owner about a failed request.
export function failureText(e, fallback, timedOut) {
  if (!(e instanceof Failure)) return fallback;
  if (e.kind === 'timeout') return timedOut;
  if (e.kind === 'network') return T.NETWORK_FAILED;
  return e.message || fallback;
}

// fetch with a time limit. Resolves with the response and its JSON (null when
// the body is not JSON). `stop`, an AbortSignal, ends it as "stopped".
export async function request(url, options, limitMs, stop = null) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), limitMs);
  const onStop = () => controller.abort();
  if (stop) stop.addEventListener('abort', onStop);
  const ended = () => new Failure(stop && stop.aborted ? 'stopped' : 'timeout');
  try {
    let res;
    try {
      res = await fetch(url, { ...options, signal: controller.signal });
    } catch {
      throw controller.signal.aborted ? ended() : new Failure('network');
    }
    // Only a settings password's session check answers 401: the session
    // ended (signed out in another tab, or past its lifetime).
    if (res.status === 401) {
      window.location.assign(SETTINGS_PAGE);
      throw new Failure('message', T.SIGNED_OUT);
    }
    let data = null;
    try {
      data = await res.json();
    } catch {
      if (controller.signal.aborted) throw ended();
    }
    return { res, data };
  } finally {
    clearTimeout(timer);
    if (stop) stop.removeEventListener('abort', onStop);
  }
}

export const getJson = (url, limitMs) =>
  request(url, { cache: 'no-store', headers: { Accept: 'application/json' } }, limitMs);

export const postJson = (url, body, limitMs, stop = null) =>
  request(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) }, limitMs,
    stop);
